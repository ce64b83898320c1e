#include "files/thumbcache/thumbstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "codecs/pngencode.h"
#include "files/fsdetail.h"

namespace daxren::thumbcache {

namespace {

constexpr std::array<Size, 4> kSizes = {Size::Normal, Size::Large, Size::XLarge, Size::XXLarge};
// Our failure entries hold one pixel; a larger one in our folder was not made by us.
constexpr int kFailureSide = 128;

QByteArray version() {
  return QByteArray::number(DAXREN_VERSION_MAJOR) + '.' + QByteArray::number(DAXREN_VERSION_MINOR) + '.' +
         QByteArray::number(DAXREN_VERSION_PATCH);
}
// Each version keeps its own failures: a later one may read what this one could not.
QByteArray failFolder() { return "fail/daxren-" + version(); }

// A descriptor closed with its scope: the file-system service's own.
using fs::detail::Fd;

// ---- the PNG ----

// An uncompressed text chunk. Every value we write is ASCII (an escaped URI, numbers, our name),
// so tEXt holds it exactly, and it is the one text chunk every PNG reader knows.
QByteArray textChunk(QByteArrayView key, QByteArrayView value) {
  QByteArray chunk;
  png::appendChunk(chunk, "tEXt", key.toByteArray() + '\0' + value.toByteArray());
  return chunk;
}

Description describe(const QByteArray& uri, const fs::FileIdentity& file) {
  return Description{uri, wholeSeconds(file.modifiedNs), file.size};
}

QByteArray keyChunks(const Description& d) {
  return textChunk("Thumb::URI", d.uri) + textChunk("Thumb::MTime", QByteArray::number(d.mtime)) +
         textChunk("Thumb::Size", QByteArray::number(d.size));
}

QByteArray softwareChunk() { return textChunk("Software", "DaxRen " + version()); }

// The signature and the header chunk, always 13 bytes of data: where our text chunks go.
constexpr qsizetype kHeaderEnd = 8 + 12 + 13;

// The picture as a PNG with texts put right after its header.
QByteArray pngWith(const QImage& image, const QByteArray& texts) {
  QByteArray bytes = png::encode(image);
  if (bytes.size() <= kHeaderEnd) return {};
  return bytes.insert(kHeaderEnd, texts);
}

// A cached PNG described anew: its chunks of the three keys replaced by ours, every other byte
// (pixels, other programs' keys, Thumb::Image::Width and Height) kept as it was.
QByteArray redescribed(const CachedPng& png, const Description& d) {
  QByteArray out = png.bytes.left(kHeaderEnd) + keyChunks(d);
  qsizetype pos = kHeaderEnd;
  for (const auto& [offset, length] : png.keyChunks) {
    out += QByteArrayView(png.bytes).sliced(pos, offset - pos);
    pos = offset + length;
  }
  out += QByteArrayView(png.bytes).sliced(pos);
  return out;
}

// ---- the folders ----
// (Opened as the reading side opens them, openCacheFolder in thumbcache.h: owned by this user,
// writable by nobody else, never through a link below the root.)

bool writeAll(int fd, QByteArrayView bytes) {
  while (!bytes.isEmpty()) {
    const ssize_t n = ::write(fd, bytes.data(), static_cast<size_t>(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.sliced(n);
  }
  return true;
}

// Writes bytes as dirFd/name the standard's way: a new file of our own under a unique name in
// the same folder, renamed over the final name, so that a reader sees the old file or the whole
// new one. Not flushed: a thumbnail cut short by a crash fails every reader's checks and is made
// again, which costs less than a flush for every thumbnail of a wall. Anything left half-made is
// removed.
bool writeAtomically(int dirFd, const QByteArray& name, const QByteArray& bytes) {
  QByteArray temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = name + ".daxren-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    fd = ::openat(dirFd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes);
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat(dirFd, temporary.constData(), dirFd, name.constData()) == 0;
  if (!ok) ::unlinkat(dirFd, temporary.constData(), 0);
  return ok;
}

// Unlinks dirFd/name when it is a regular file or a link; a folder or a device planted under
// the name stays.
void removeEntry(int dirFd, const QByteArray& name) {
  struct stat st {};
  if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
    ::unlinkat(dirFd, name.constData(), 0);
}

// The URI under which a file's entries are kept; empty for no entries at all (a root or a path
// that is not absolute, a file inside the cache: thumbnails of thumbnails are never made).
QByteArray uriOfEntries(const QString& root, const QByteArray& absoluteHostPath) {
  if (!root.startsWith(u'/') || insideCache(root, absoluteHostPath)) return {};
  return fileUri(absoluteHostPath);
}

bool write(const QString& root, const QByteArray& folder, const QByteArray& uri, const QByteArray& png) {
  if (png.isEmpty()) return false;
  const Fd dir(openCacheFolder(root, folder, true));
  return dir.get() >= 0 && writeAtomically(dir.get(), thumbnailName(uri).toLatin1(), png);
}

// One folder's part of a move: the entry under the old URI carried to the new one when it
// described the file before (and removed either way); with nothing to carry, an entry under the
// new URI (left by a file that was there before) removed too. No new URI (a path inside the
// cache): nothing written or removed for it.
void carry(const QString& root, const QByteArray& folder, int maxSide, const Description& before,
           const Description& after) {
  const Fd dir(openCacheFolder(root, folder, false));
  if (dir.get() < 0) return;
  const QByteArray oldName = thumbnailName(before.uri).toLatin1();
  if (!after.uri.isEmpty()) {
    const QByteArray newName = thumbnailName(after.uri).toLatin1();
    if (const std::optional<CachedPng> png = readValid(dir.get(), oldName, before, maxSide, Pixels::Skip))
      writeAtomically(dir.get(), newName, redescribed(*png, after));
    else
      removeEntry(dir.get(), newName);
    if (newName == oldName) return;
  }
  removeEntry(dir.get(), oldName);
}

}  // namespace

// Every public call catches everything: the cache is only a help, and its caller (a file
// command, a worker writing a page's thumbnails) must go on whatever it met.

bool store(const QString& root, const QByteArray& absoluteHostPath, const fs::FileIdentity& file,
           const QImage& thumbnail, QSize originalPixels) {
  try {
    if (thumbnail.isNull()) return false;
    const int longSide = std::max(thumbnail.width(), thumbnail.height());
    const auto* size = std::find_if(kSizes.begin(), kSizes.end(), [&](Size s) { return pixels(s) == longSide; });
    if (size == kSizes.end()) return false;
    const QByteArray uri = uriOfEntries(root, absoluteHostPath);
    if (uri.isEmpty()) return false;
    QByteArray texts = keyChunks(describe(uri, file));
    if (!originalPixels.isEmpty()) {
      texts += textChunk("Thumb::Image::Width", QByteArray::number(originalPixels.width()));
      texts += textChunk("Thumb::Image::Height", QByteArray::number(originalPixels.height()));
    }
    texts += softwareChunk();
    return write(root, folderName(*size).toLatin1(), uri, pngWith(thumbnail, texts));
  } catch (...) {
    return false;
  }
}

bool storeFailure(const QString& root, const QByteArray& absoluteHostPath, const fs::FileIdentity& file) {
  try {
    const QByteArray uri = uriOfEntries(root, absoluteHostPath);
    if (uri.isEmpty()) return false;
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.fill(Qt::transparent);
    return write(root, failFolder(), uri, pngWith(pixel, keyChunks(describe(uri, file)) + softwareChunk()));
  } catch (...) {
    return false;
  }
}

bool failedBefore(const QString& root, const QByteArray& absoluteHostPath, const fs::FileIdentity& file) {
  try {
    const QByteArray uri = uriOfEntries(root, absoluteHostPath);
    if (uri.isEmpty()) return false;
    const Fd dir(openCacheFolder(root, failFolder(), false));
    return dir.get() >= 0 &&
           readValid(dir.get(), thumbnailName(uri).toLatin1(), describe(uri, file), kFailureSide, Pixels::Decode)
               .has_value();
  } catch (...) {
    return false;
  }
}

void moved(const QString& root, const QByteArray& fromHostPath, const fs::FileIdentity& before,
           const QByteArray& toHostPath, const fs::FileIdentity& after) {
  try {
    const Description from = describe(uriOfEntries(root, fromHostPath), before);
    if (from.uri.isEmpty()) return;
    const Description to = describe(uriOfEntries(root, toHostPath), after);
    for (const Size s : kSizes) carry(root, folderName(s).toLatin1(), pixels(s), from, to);
    carry(root, failFolder(), kFailureSide, from, to);
  } catch (...) {
    // Best effort, as above: an old entry left behind no longer describes any file.
  }
}

void removed(const QString& root, const QByteArray& hostPath) {
  try {
    const QByteArray uri = uriOfEntries(root, hostPath);
    if (uri.isEmpty()) return;
    const QByteArray name = thumbnailName(uri).toLatin1();
    for (const Size s : kSizes) {
      const Fd dir(openCacheFolder(root, folderName(s).toLatin1(), false));
      if (dir.get() >= 0) removeEntry(dir.get(), name);
    }
    const Fd dir(openCacheFolder(root, failFolder(), false));
    if (dir.get() >= 0) removeEntry(dir.get(), name);
  } catch (...) {
    // Best effort, as above.
  }
}

}  // namespace daxren::thumbcache
