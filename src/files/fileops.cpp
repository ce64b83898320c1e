// The four file commands: copy, move, delete and rename, which never replace or lose a file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "files/filesystem.h"
#include "files/fsdetail.h"
#include "files/thumbcache/thumbstore.h"

namespace daxren::fs {

using namespace detail;

namespace {

std::int64_t copyFaultAfter = -1;
std::function<void()> afterFirstBlock;
int staleCopySeconds = 60;
bool folderSyncFails = false;

// The temporary name of a copy under way, where the file system cannot make a file without a
// name: the prefix, twelve random letters and digits, and a check of them that only DaxRen
// writes, so that the clean-up after a crash can tell its own from a user's file of a like name
// (".daxren-copy-notes1" is not ours).
constexpr char kCopyPrefix[] = ".daxren-copy-";
constexpr int kCopyPrefixLength = sizeof(kCopyPrefix) - 1;
constexpr int kCopyRandom = 12, kCopyCheck = 8;

QByteArray copyCheck(QByteArrayView random) {
  return QCryptographicHash::hash(QByteArray("DaxRen copy ") + random.toByteArray(), QCryptographicHash::Sha256)
      .toHex()
      .left(kCopyCheck);
}

QByteArray markedCopyName() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  QByteArray random;
  for (int i = 0; i < kCopyRandom; ++i) random += kAlphabet[QRandomGenerator::system()->bounded(36)];
  return QByteArray(kCopyPrefix) + random + '-' + copyCheck(random);
}

bool isMarkedCopyName(QByteArrayView name) {
  if (name.size() != kCopyPrefixLength + kCopyRandom + 1 + kCopyCheck || !name.startsWith(kCopyPrefix)) return false;
  const QByteArrayView random = name.sliced(kCopyPrefixLength, kCopyRandom);
  return name[kCopyPrefixLength + kCopyRandom] == '-' && name.sliced(name.size() - kCopyCheck) == copyCheck(random);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name of the file at hostPath as its folder lists it. A file system that ignores case
// finds a file under any spelling, so the path's own may not be the one on disk.
QString spelledOnDisk(const QString& hostPath) {
  const qsizetype cut = hostPath.lastIndexOf(QLatin1Char('/'));
  QString name = hostPath.mid(cut + 1);
  QStringList listed;
  try {
    listed = sameNameEntries(cut <= 0 ? QStringLiteral("/") : hostPath.left(cut), name);
  } catch (const FsError&) {
    return name;
  }
  return listed.contains(name) || listed.size() != 1 ? name : listed.first();
}

// Publishes from under to, in the same folder, never replacing an existing entry. Returns 0 or
// the errno. Each step is tried only where the one before it does not exist on this file system.
int renameNoReplace(const QString& from, const QString& to) {
  const QByteArray f = enc(from), t = enc(to);
  if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
  // No RENAME_NOREPLACE (FUSE and some network file systems): a hard link fails on a taken name too.
  if (::link(f.constData(), t.constData()) == 0) {
    ::unlink(f.constData());
    return 0;
  }
  err = errno;
  if (err == EEXIST) return err;
  // No hard links either (FAT, exFAT, MTP, sshfs): the name is taken first by an empty file of
  // our own, which fails on a taken name, and the file is renamed over it. A file is lost only
  // if another program deletes that placeholder and puts its own in its place in the moment
  // between, the same window the standard tools leave where the file system offers no more.
  struct stat held {};
  {
    Fd hold(::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (hold.get() < 0) return errno;
    if (::fstat(hold.get(), &held) != 0) held = {};
  }
  if (::rename(f.constData(), t.constData()) == 0) return 0;
  err = errno;
  struct stat now {};
  if (::lstat(t.constData(), &now) == 0 && sameFile(now, held) && now.st_size == 0) ::unlink(t.constData());
  return err;
}

// Flushes a folder's entries to the disk. A file system that cannot flush a folder (FUSE
// without the call, some network file systems) has done what it can.
int syncDir(const QString& dir) {
  Fd d(::open(enc(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return errno;
  if (folderSyncFails) return EIO;
  if (::fsync(d.get()) == 0) return 0;
  return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EROFS ? 0 : errno;
}

// Removes what a copy interrupted by a crash left in dir: only names DaxRen marked as its own,
// only files of this user, only when no copy holds them (each copy locks its file) and none has
// changed for a while. (Where the file system makes files without a name, a copy leaves none.)
void removeStaleCopies(const QString& dir) {
  Fd d(::open(enc(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return;
  DIR* listing = ::fdopendir(::dup(d.get()));
  if (!listing) return;
  std::vector<QByteArray> names;
  while (const dirent* e = ::readdir(listing)) {
    if (isMarkedCopyName(QByteArrayView(e->d_name, qsizetype(std::strlen(e->d_name))))) names.emplace_back(e->d_name);
  }
  ::closedir(listing);
  // The fine clock: a file's change time may come from it, a second ahead of time()'s coarse one.
  timespec clock{};
  ::clock_gettime(CLOCK_REALTIME, &clock);
  const time_t now = clock.tv_sec;
  for (const QByteArray& name : names) {
    Fd f(::openat(d.get(), name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (f.get() < 0 || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now - st.st_ctim.tv_sec < staleCopySeconds) continue;
    if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat there {};
    if (::fstatat(d.get(), name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, st))
      ::unlinkat(d.get(), name.constData(), 0);
  }
}

// Copies the regular file at srcHost (seen as srcSt) to dstDir/name through a temporary name in
// dstDir, published only when complete and flushed, file and folder. Returns the identity of
// the source as copied; a source that changed meanwhile (written, replaced) is not copied.
FileIdentity copyToNewFile(const QString& srcHost, const struct stat& srcSt, const QString& dstDir, const QString& name,
                           const QString& shownDst) {
  // Without waiting: a named pipe or a device put in the file's place fails at once.
  Fd in(::open(enc(srcHost).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.get() < 0) fail(QStringLiteral("Cannot read"), srcHost, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) fail(QStringLiteral("Not a file"), srcHost);
  if (!sameFile(st, srcSt)) fail(QStringLiteral("File changed while copied"), srcHost);

  removeStaleCopies(dstDir);
  // A file without a name where the file system makes one (ext4, xfs, btrfs, tmpfs): a crash
  // leaves nothing behind. Elsewhere a marked temporary name, made only if it is free.
  QByteArray tmpl;
  int made = ::open(enc(dstDir).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed = made >= 0;
  for (int attempt = 0; !unnamed && made < 0 && attempt < 16; ++attempt) {
    tmpl = enc(joinHost(dstDir, QString::fromLatin1(markedCopyName())));
    made = ::open(tmpl.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0 && errno != EEXIST) break;
  }
  if (made < 0) fail(QStringLiteral("Cannot write in"), dstDir, errno);
  Fd out(made);
  if (!unnamed) ::flock(out.get(), LOCK_EX | LOCK_NB);  // tells another run's clean-up that this copy is alive
  auto discard = [&](const QString& what, int err) {
    if (!unnamed) ::unlink(tmpl.constData());
    fail(what, shownDst, err);
  };

  std::vector<char> buf(std::size_t{1} << 20);
  std::int64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      discard(QStringLiteral("Copy failed while reading"), errno);
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t chunk = n - off;
      if (copyFaultAfter >= 0 && copied + chunk > copyFaultAfter) {
        chunk = std::max<std::int64_t>(0, copyFaultAfter - copied);
        if (chunk == 0) discard(QStringLiteral("Copy failed while writing"), ENOSPC);
      }
      const ssize_t w = ::write(out.get(), buf.data() + off, chunk);
      if (w < 0) {
        if (errno == EINTR) continue;
        discard(QStringLiteral("Copy failed while writing"), errno);
      }
      off += w;
      copied += w;
    }
    if (afterFirstBlock) std::exchange(afterFirstBlock, nullptr)();
  }
  // The copy keeps the original's permissions and dates, as a desktop copy does, but never the
  // set-user, set-group or sticky bits: a copy is a new file of the user who made it.
  ::fchmod(out.get(), st.st_mode & 0777);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.get(), times);
  if (::fsync(out.get()) != 0) discard(QStringLiteral("Copy failed while flushing"), errno);
  // Still the file that was opened, at the size and time it had: not written to meanwhile.
  struct stat after {};
  if (::fstat(in.get(), &after) != 0 || identityOf(after) != identityOf(st) || copied != st.st_size)
    discard(QStringLiteral("File changed while copied"), 0);
  struct stat written {};
  ::fstat(out.get(), &written);
  const QString dst = joinHost(dstDir, name);
  int err = 0;
  if (unnamed) {
    // Given its name: a link, which never replaces a name that is taken.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(out.get());
    err = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, enc(dst).constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    if (err != 0 && err != EEXIST)  // no /proc: the same through the descriptor, where allowed
      err = ::linkat(out.get(), "", AT_FDCWD, enc(dst).constData(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    if (::close(out.release()) != 0 && err == 0) {
      const int closing = errno;
      ::unlink(enc(dst).constData());
      fail(QStringLiteral("Copy failed while closing"), shownDst, closing);
    }
  } else {
    if (::close(out.release()) != 0) discard(QStringLiteral("Copy failed while closing"), errno);
    err = renameNoReplace(hostName(tmpl), dst);
  }
  if (err == EEXIST) discard(QStringLiteral("File already exists"), 0);
  if (err != 0) discard(QStringLiteral("Copy failed"), err);
  if (const int synced = syncDir(dstDir); synced != 0) {
    // Not known to be on the disk: taken back, so that a move keeps its original.
    struct stat there {};
    if (lstatPath(dst, &there) && sameFile(there, written)) ::unlink(enc(dst).constData());
    fail(QStringLiteral("Copy failed while flushing the folder"), shownDst, synced);
  }
  return identityOf(st);
}

// Deletes the file at host when it is still the one identified, as after a move's copy.
void removeIfStill(const QString& host, const FileIdentity& expected, const QString& shownPath) {
  struct stat st {};
  if (!statPath(host, &st) || identityOf(st) != expected)
    fail(QStringLiteral("The file changed after it was copied, so it was kept"), shownPath);
  if (::unlink(enc(host).constData()) != 0)
    fail(QStringLiteral("Moved by copying, but the original could not be deleted, so the file is now in both places"),
         shownPath, errno);
}

// The desktop's shared thumbnails follow a file that was renamed or moved, described with its
// identity at its new place, and go with a file deleted. Only after the command succeeded, and
// never its failure: the file is where it is whatever the cache can do.
// After a rename (renamed) or a copy and delete: the entries carried to the new name. A rename
// carries them only while the new name names the file the old one named: a relative link moved
// to another folder names another file there, whose thumbnail the old one is not.
void thumbnailsMoved(const QString& fromHost, const FileIdentity& before, const QString& toHost,
                     bool renamed) noexcept {
  try {
    struct stat st {};
    const bool there = statPath(toHost, &st);
    const FileIdentity after = there ? identityOf(st) : FileIdentity{};
    if (there && (!renamed || (after.device == before.device && after.inode == before.inode)))
      thumbcache::moved(thumbcache::cacheRoot(), enc(fromHost), before, enc(toHost), after);
    else  // gone again already, or another file now: nothing left to describe
      thumbcache::removed(thumbcache::cacheRoot(), enc(fromHost));
  } catch (...) {
    // The move is done; a cache left behind only costs other programs a new thumbnail.
  }
}

void thumbnailsRemoved(const QString& host) noexcept {
  try {
    thumbcache::removed(thumbcache::cacheRoot(), enc(host));
  } catch (...) {
    // As above: the delete is done.
  }
}

}  // namespace

// ---- file commands ----

namespace {
// Where a copy or a move goes: the destination's existing host folder and the name the file
// gets there, refused when the name is empty or taken in any case. The list holds upper-case
// paths: a file copied or moved under its own name keeps its own spelling.
struct Destination {
  QString dir;
  QString name;
};
Destination destinationFor(const QString& srcHost, const QString& destination) {
  SplitPath dst = splitLast(destination);
  if (dst.name.isEmpty()) fail(QStringLiteral("Bad file name"), destination);
  dst.name = asListed(dst.name);
  const QString dstDir = existingFolder(dst.parentDrivePath);
  if (!sameNameEntries(dstDir, dst.name).isEmpty()) fail(QStringLiteral("File already exists"), destination);
  // Under its own name, the file keeps the spelling its folder lists (one more listing, only then).
  const QString srcName = srcHost.section(QLatin1Char('/'), -1);
  return {dstDir, upperName(srcName) == upperName(dst.name) ? spelledOnDisk(srcHost) : dst.name};
}

// Whether name, in dir, is the file at srcHost itself under another case: the only entry of
// its upper-case form, and either the very file (same device and inode) or, where the folder
// ignores case (the new spelling is found though not listed), at the same path but for case.
// Inode numbers alone cannot tell there: some FUSE drivers give each spelling its own.
bool isItselfInOtherCase(const QString& dir, const QStringList& taken, const QString& newName, const QString& srcHost,
                         const struct stat& srcSt) {
  if (taken.size() != 1) return false;
  const QString entry = joinHost(dir, taken.first());
  struct stat st {};
  if (!lstatPath(entry, &st)) return false;
  if (sameFile(st, srcSt)) return true;
  struct stat asTyped {};
  return taken.first() != newName && lstatPath(joinHost(dir, newName), &asTyped) &&
         upperName(entry) == upperName(srcHost);
}
}  // namespace

FileIdentity FileSystem::CopyFile(const QString& source, const QString& destination) {
  struct stat srcSt {};
  const QString srcHost = existingFile(source, &srcSt);
  const Destination to = destinationFor(srcHost, destination);
  return copyToNewFile(srcHost, srcSt, to.dir, to.name, destination);
}

void FileSystem::MoveFile(const QString& source, const QString& destination) {
  struct stat srcSt {};
  const QString srcHost = existingFile(source, &srcSt);
  const Destination to = destinationFor(srcHost, destination);
  struct stat dirSt {};
  if (!statPath(to.dir, &dirSt)) fail(QStringLiteral("Path not found"), splitLast(destination).parentDrivePath);
  if (srcSt.st_dev == dirSt.st_dev) {
    const QString target = joinHost(to.dir, to.name);
    const int err = renameNoReplace(srcHost, target);
    if (err == 0) {
      thumbnailsMoved(srcHost, identityOf(srcSt), target, true);
      return;
    }
    if (err == EEXIST) fail(QStringLiteral("File already exists"), destination);
    if (err != EXDEV) fail(QStringLiteral("Move failed"), destination, err);
  }
  // Another file system: the original goes only once its copy is on the disk and it is still
  // the file that was copied.
  const FileIdentity copied = copyToNewFile(srcHost, srcSt, to.dir, to.name, destination);
  removeIfStill(srcHost, copied, source);
  thumbnailsMoved(srcHost, copied, joinHost(to.dir, to.name), false);
}

void FileSystem::DeleteFile(const QString& path, const std::optional<FileIdentity>& copied) {
  struct stat st {};
  const QString host = existingFile(path, &st);
  struct stat lst {};
  if (lstatPath(host, &lst) && !S_ISLNK(lst.st_mode) && (lst.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    fail(QStringLiteral("Permission denied: the file is read-only"), path);
  if (copied)
    removeIfStill(host, *copied, path);
  else if (::unlink(enc(host).constData()) != 0)
    fail(QStringLiteral("Delete failed"), path, errno);
  thumbnailsRemoved(host);
}

void FileSystem::RenameFile(const QString& oldPath, const QString& newPath) {
  struct stat fileSt {};
  const QString srcHost = existingFile(oldPath, &fileSt);
  struct stat srcSt {};
  if (!lstatPath(srcHost, &srcSt)) fail(QStringLiteral("File not found"), oldPath);
  SplitPath dst = splitLast(newPath);
  if (!isValidName(dst.name)) fail(QStringLiteral("Bad file name"), newPath);
  dst.name = asListed(dst.name);
  const QString dstDir = existingFolder(dst.parentDrivePath);
  // Only the file itself may hold the name in another case (a case-only rename).
  const QStringList taken = sameNameEntries(dstDir, dst.name);
  if (!taken.isEmpty() && !isItselfInOtherCase(dstDir, taken, dst.name, srcHost, srcSt))
    fail(QStringLiteral("File already exists"), newPath);
  const QString target = joinHost(dstDir, dst.name);
  if (target == srcHost && spelledOnDisk(srcHost) == dst.name) return;
  int err = renameNoReplace(srcHost, target);
  // A file system that ignores case finds the file itself under its new spelling: a case-only
  // rename, which only a plain rename can do there.
  if (err == EEXIST && isItselfInOtherCase(dstDir, sameNameEntries(dstDir, dst.name), dst.name, srcHost, srcSt))
    err = ::rename(enc(srcHost).constData(), enc(target).constData()) == 0 ? 0 : errno;
  if (err == EEXIST) fail(QStringLiteral("File already exists"), newPath);
  if (err != 0) fail(QStringLiteral("Rename failed"), newPath, err);
  thumbnailsMoved(srcHost, identityOf(fileSt), target, true);
}

namespace testing {
void failCopiesAfter(std::int64_t bytes) { copyFaultAfter = bytes; }
void afterFirstCopiedBlock(std::function<void()> action) { afterFirstBlock = std::move(action); }
void setStaleCopyAge(int seconds) { staleCopySeconds = seconds; }
QString markedCopyName() { return QString::fromLatin1(daxren::fs::markedCopyName()); }
void failFolderSyncs(bool fail) { folderSyncFails = fail; }
}  // namespace testing

}  // namespace daxren::fs
