#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace daxren::fs {

// ---- host names ----

namespace {
constexpr char16_t kEscapeBase = 0xDC00;  // byte b (0x80..0xFF) <-> U+DC00 + b

// The length of the valid UTF-8 sequence at p (at most n bytes) and its code point; 0 when
// the bytes there are no valid sequence (overlong, a surrogate, past U+10FFFF, cut short).
int utf8Sequence(const uchar* p, qsizetype n, char32_t* cp) {
  const uchar c = p[0];
  int len;
  char32_t v;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, v = c & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (int k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[k] & 0x3F);
  }
  if (len == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) return 0;
  if (len == 4 && (v < 0x10000 || v > 0x10FFFF)) return 0;
  *cp = v;
  return len;
}

// Whether s[i] is a surrogate without its partner (a lone one); *pair is set for a valid pair.
bool loneSurrogateAt(QStringView s, qsizetype i, bool* pair) {
  const QChar c = s[i];
  *pair = c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate();
  return !*pair && c.isSurrogate();
}

bool hasLoneSurrogate(QStringView s) {
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (!s[i].isSurrogate()) continue;
    bool pair = false;
    if (loneSurrogateAt(s, i, &pair)) return true;
    ++i;  // the pair's second half
  }
  return false;
}
}  // namespace

QString hostName(QByteArrayView bytes) {
  const auto* p = reinterpret_cast<const uchar*>(bytes.data());
  const qsizetype n = bytes.size();
  qsizetype i = 0;
  while (i < n && p[i] < 0x80) ++i;
  if (i == n) return QString::fromLatin1(bytes.data(), n);  // most names: plain ASCII
  QString out;
  out.reserve(n);  // never more UTF-16 units than bytes
  out.append(QLatin1String(bytes.data(), i));
  while (i < n) {
    if (p[i] < 0x80) {
      out.append(QChar(char16_t(p[i++])));
      continue;
    }
    char32_t cp = 0;
    const int len = utf8Sequence(p + i, n - i, &cp);
    if (len == 0) {
      out.append(QChar(char16_t(kEscapeBase + p[i++])));
    } else {
      if (QChar::requiresSurrogates(cp)) {
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
      } else {
        out.append(QChar(char16_t(cp)));
      }
      i += len;
    }
  }
  return out;
}

QByteArray hostBytes(QStringView name) {
  bool surrogates = false;
  for (const QChar c : name) surrogates = surrogates || c.isSurrogate();
  if (!surrogates) return name.toUtf8();
  QByteArray out;
  out.reserve(name.size() * 3);
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t u = name[i].unicode();
    bool pair = false;
    const bool lone = loneSurrogateAt(name, i, &pair);
    char32_t cp = u;
    if (pair) {
      cp = QChar::surrogateToUcs4(name[i], name[i + 1]);
      ++i;
    } else if (lone && u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
      out.append(char(u - kEscapeBase));
      continue;
    } else if (lone) {
      cp = QChar::ReplacementCharacter;
    }
    if (cp < 0x80) {
      out.append(char(cp));
    } else if (cp < 0x800) {
      out.append(char(0xC0 | (cp >> 6))).append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.append(char(0xE0 | (cp >> 12))).append(char(0x80 | ((cp >> 6) & 0x3F))).append(char(0x80 | (cp & 0x3F)));
    } else {
      out.append(char(0xF0 | (cp >> 18)))
          .append(char(0x80 | ((cp >> 12) & 0x3F)))
          .append(char(0x80 | ((cp >> 6) & 0x3F)))
          .append(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

QString displayName(const QString& name) {
  if (!hasLoneSurrogate(name)) return name;
  QString out = name;
  for (qsizetype i = 0; i < out.size(); ++i) {
    bool pair = false;
    if (loneSurrogateAt(out, i, &pair)) out[i] = QChar::ReplacementCharacter;
    if (pair) ++i;
  }
  return out;
}

QString upperName(const QString& name) {
  if (!hasLoneSurrogate(name)) return name.toUpper();
  // The runs between lone surrogates go through toUpper (its case mapping is per character);
  // the lone surrogates are copied.
  QString out;
  out.reserve(name.size());
  qsizetype run = 0;
  for (qsizetype i = 0; i < name.size(); ++i) {
    bool pair = false;
    if (loneSurrogateAt(name, i, &pair)) {
      out.append(name.mid(run, i - run).toUpper()).append(name[i]);
      run = i + 1;
    }
    if (pair) ++i;
  }
  return out.append(name.mid(run).toUpper());
}

namespace {

QByteArray enc(const QString& s) { return hostBytes(s); }

QString joinHost(const QString& dir, const QString& name) {
  return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

bool lstatPath(const QString& p, struct stat* st) { return ::lstat(enc(p).constData(), st) == 0; }
bool statPath(const QString& p, struct stat* st) { return ::stat(enc(p).constData(), st) == 0; }

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

[[noreturn]] void fail(const QString& what, const QString& path, int err = 0) {
  QString msg = what + QStringLiteral(": ") + path;
  if (err) msg += QStringLiteral(" (") + errnoText(err) + QLatin1Char(')');
  throw FsError(msg);
}

// File systems that are no drives and never searched.
const QSet<QString>& virtualTypes() {
  static const QSet<QString> t = {
      "proc",        "sysfs",    "devtmpfs",  "devpts",     "cgroup",  "cgroup2", "securityfs",      "debugfs",
      "tracefs",     "pstore",   "bpf",       "configfs",   "fusectl", "mqueue",  "hugetlbfs",       "autofs",
      "binfmt_misc", "efivarfs", "selinuxfs", "rpc_pipefs", "nsfs",    "ramfs",   "fuse.gvfsd-fuse", "fuse.portal"};
  return t;
}

struct MountEntry {
  QString device, path, type;
};

QString unescapeMount(const QByteArray& s) {
  // /proc/self/mounts writes space, tab, newline and backslash as octal escapes.
  QByteArray out;
  for (int i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      bool ok = false;
      const int v = s.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        out.append(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.append(s[i]);
  }
  return hostName(out);
}

std::vector<MountEntry> readMounts() {
  std::vector<MountEntry> out;
  QFile f(QStringLiteral("/proc/self/mounts"));
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 3) continue;
    out.push_back({unescapeMount(parts[0]), unescapeMount(parts[1]), QString::fromLatin1(parts[2])});
  }
  return out;
}

const QSet<QString>& virtualMounts() {
  static const QSet<QString> v = [] {
    QSet<QString> s;
    for (const MountEntry& m : readMounts())
      if (virtualTypes().contains(m.type)) s.insert(m.path);
    return s;
  }();
  return v;
}

bool upperLess(const DirEntry& a, const DirEntry& b, const QString& ua, const QString& ub) {
  const int c = ua.compare(ub);
  return c != 0 ? c < 0 : a.name.compare(b.name) < 0;
}

DriveMap& currentMap() {
  static DriveMap m = DriveMap::systemDefault();
  return m;
}

std::int64_t copyFaultAfter = -1;

// One component of a drive path, found in hostDir: exact name first, else the first entry
// in listing order with the same upper-case form.
// The upper-case index of the folder looked in last, per thread. A page of pictures named in
// lower case resolves 70 names in one folder; listing and sorting a large folder for each of
// them would cost milliseconds apiece. The index is used only while the folder's identity and
// change time are the ones it was made from and for a name it has that still exists; anything
// else lists the folder again.
struct UpperIndex {
  QString dir;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  QHash<QString, QString> firstByUpper;  // upper-case form -> the first name in listing order
};

std::optional<QString> findEntry(const QString& hostDir, const QString& comp) {
  struct stat st {};
  if (lstatPath(joinHost(hostDir, comp), &st)) return comp;
  struct stat dirSt {};
  if (!statPath(hostDir, &dirSt)) return std::nullopt;
  thread_local UpperIndex index;
  const QString up = upperName(comp);
  const bool fresh = index.dir == hostDir && index.dev == dirSt.st_dev && index.ino == dirSt.st_ino &&
                     index.mtime.tv_sec == dirSt.st_mtim.tv_sec && index.mtime.tv_nsec == dirSt.st_mtim.tv_nsec;
  if (fresh) {
    // A change time is coarse (milliseconds): a miss or a name gone is looked for in a new listing.
    const auto it = index.firstByUpper.constFind(up);
    if (it != index.firstByUpper.constEnd() && lstatPath(joinHost(hostDir, *it), &st)) return *it;
  }
  std::vector<DirEntry> entries;
  try {
    entries = listDirectory(hostDir);
  } catch (const FsError&) {
    index = UpperIndex{};
    return std::nullopt;
  }
  index.dir = hostDir;
  index.dev = dirSt.st_dev;
  index.ino = dirSt.st_ino;
  index.mtime = dirSt.st_mtim;
  index.firstByUpper.clear();
  index.firstByUpper.reserve(qsizetype(entries.size()));
  for (const DirEntry& e : entries) {
    const QString u = upperName(e.name);
    if (!index.firstByUpper.contains(u)) index.firstByUpper.insert(u, e.name);  // the first in listing order
  }
  const auto it = index.firstByUpper.constFind(up);
  if (it == index.firstByUpper.constEnd()) return std::nullopt;
  return *it;
}

// Every entry of hostDir whose upper-case form equals name's.
QStringList sameNameEntries(const QString& hostDir, const QString& name) {
  QStringList out;
  const QString up = upperName(name);
  for (const DirEntry& e : listDirectory(hostDir))
    if (upperName(e.name) == up) out << e.name;
  struct stat st {};
  if (out.isEmpty() && lstatPath(joinHost(hostDir, name), &st)) out << name;  // e.g. a special file
  return out;
}

struct SplitPath {
  QString parentDrivePath;
  QString name;
};
SplitPath splitLast(const QString& drivePath) {
  QString p = drivePath;
  while (p.size() > 3 && p.endsWith(QLatin1Char('\\'))) p.chop(1);
  const qsizetype i = p.lastIndexOf(QLatin1Char('\\'));
  if (i < 0) return {p, QString()};
  return {p.left(i == 2 ? 3 : i), p.mid(i + 1)};
}

// A new name as the listing will give it: escaped bytes that together are valid UTF-8 (an
// edit can put two side by side) become that character, so the checks for a taken name
// compare what will be on disk.
QString asListed(const QString& name) { return hostName(hostBytes(name)); }

// The host path of an existing regular file (or link to one).
QString existingFile(const QString& drivePath, struct stat* out = nullptr) {
  bool exists = false;
  QString host = resolve(drivePath, &exists);
  struct stat st {};
  if (!exists || !statPath(host, &st)) fail(QStringLiteral("File not found"), drivePath);
  if (!S_ISREG(st.st_mode)) fail(QStringLiteral("Not a file"), drivePath);
  if (out) *out = st;
  return host;
}

QString existingFolder(const QString& drivePath) {
  bool exists = false;
  QString host = resolve(drivePath, &exists);
  struct stat st {};
  if (!exists || !statPath(host, &st) || !S_ISDIR(st.st_mode)) fail(QStringLiteral("Path not found"), drivePath);
  return host;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// Publishes tmp under name in the same folder, never replacing an existing entry.
int renameNoReplace(const QString& from, const QString& to) {
  const QByteArray f = enc(from), t = enc(to);
  if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
  if (::link(f.constData(), t.constData()) != 0) return errno;
  ::unlink(f.constData());
  return 0;
}

void syncDir(const QString& dir) {
  Fd d(::open(enc(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
}

// Copies the file at srcHost to dstDir/name through a temporary name in dstDir.
void copyToNewFile(const QString& srcHost, const QString& dstDir, const QString& name, const QString& shownDst) {
  Fd in(::open(enc(srcHost).constData(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail(QStringLiteral("Cannot read"), srcHost, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) fail(QStringLiteral("Not a file"), srcHost);

  QByteArray tmpl = enc(joinHost(dstDir, QStringLiteral(".daxren-copy-XXXXXX")));
  Fd out(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (out.get() < 0) fail(QStringLiteral("Cannot write in"), dstDir, errno);
  const QString tmp = hostName(tmpl);
  auto discard = [&](const QString& what, int err) {
    ::unlink(tmpl.constData());
    fail(what, shownDst, err);
  };

  std::vector<char> buf(1 << 20);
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
  }
  // The copy keeps the original's permissions and dates, as a desktop copy does.
  ::fchmod(out.get(), st.st_mode & 07777);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.get(), times);
  if (::fsync(out.get()) != 0) discard(QStringLiteral("Copy failed while flushing"), errno);
  if (::close(out.release()) != 0) discard(QStringLiteral("Copy failed while closing"), errno);
  const int err = renameNoReplace(tmp, joinHost(dstDir, name));
  if (err == EEXIST) discard(QStringLiteral("File already exists"), 0);
  if (err != 0) discard(QStringLiteral("Copy failed"), err);
  syncDir(dstDir);
}

}  // namespace

// ---- drives ----

DriveMap DriveMap::systemDefault() {
  DriveMap map;
  map.add(QLatin1Char('C'), QStringLiteral("/"), QStringLiteral("/"));
  std::vector<MountEntry> mounts = readMounts();
  std::vector<MountEntry> volumes;
  QSet<QString> seen;
  auto userArea = [](const QString& p) {
    return p.startsWith(QLatin1String("/media/")) || p.startsWith(QLatin1String("/mnt/")) ||
           p.startsWith(QLatin1String("/run/media/"));
  };
  auto systemArea = [](const QString& p) {
    static const char* sys[] = {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var", "/usr", "/etc", "/tmp"};
    for (const char* s : sys)
      if (p == QLatin1String(s) || p.startsWith(QLatin1String(s) + QLatin1Char('/'))) return true;
    return false;
  };
  for (const MountEntry& m : mounts) {
    if (m.path == QLatin1String("/") || virtualTypes().contains(m.type) || seen.contains(m.path)) continue;
    // Volumes the user mounted, and other disk or network file systems outside the system's own folders.
    const bool real = m.device.startsWith(QLatin1String("/dev/")) || m.type.startsWith(QLatin1String("nfs")) ||
                      m.type == QLatin1String("cifs") || m.type.startsWith(QLatin1String("fuse."));
    if (!userArea(m.path) && (!real || systemArea(m.path))) continue;
    struct stat st {};
    if (!statPath(m.path, &st) || !S_ISDIR(st.st_mode)) continue;  // bind mounts of single files
    struct statvfs vfs {};
    if (::statvfs(enc(m.path).constData(), &vfs) != 0 || vfs.f_blocks == 0) continue;
    if (::access(enc(m.path).constData(), R_OK | X_OK) != 0) continue;
    seen.insert(m.path);
    volumes.push_back(m);
  }
  std::sort(volumes.begin(), volumes.end(), [](const MountEntry& a, const MountEntry& b) { return a.path < b.path; });
  char letter = 'D';
  for (const MountEntry& v : volumes) {
    if (letter > 'Z') break;
    const QString base = v.path.section(QLatin1Char('/'), -1);
    map.add(QLatin1Char(letter++), v.path, base.isEmpty() ? v.path : base);
  }
  return map;
}

void DriveMap::add(QChar letter, const QString& hostRoot, const QString& label) {
  const QChar l = letter.toUpper();
  drives_[l] = Drive{l, hostRoot, label.isEmpty() ? hostRoot : label};
}

const Drive* DriveMap::find(QChar letter) const {
  const auto it = drives_.find(letter.toUpper());
  return it == drives_.end() ? nullptr : &it->second;
}

std::vector<Drive> DriveMap::drives() const {
  std::vector<Drive> out;
  for (const auto& [l, d] : drives_) out.push_back(d);
  return out;
}

bool DriveMap::isReady(QChar letter) const {
  const Drive* d = find(letter);
  if (!d) return false;
  struct stat st {};
  return statPath(d->root, &st) && S_ISDIR(st.st_mode) && ::access(enc(d->root).constData(), R_OK | X_OK) == 0;
}

const DriveMap& driveMap() { return currentMap(); }
void setDriveMap(DriveMap map) { currentMap() = std::move(map); }

bool isVirtualMount(const QString& hostPath) { return virtualMounts().contains(hostPath); }

// ---- listing ----

namespace {
// The system's own listing of an open folder, read in large blocks: no per-entry stat where
// the entry's type is known, and none of the stat and buffer allocation an opendir() costs.
std::vector<DirEntry> listOpenFolder(int dir, const QString& hostDir) {
  thread_local std::vector<char> buffer(std::size_t{64} * 1024);
  std::vector<DirEntry> out;
  for (;;) {
    const ssize_t got = ::getdents64(dir, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(QStringLiteral("Cannot read folder"), hostDir, errno);
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += e->d_reclen;
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      QString name = hostName(n);
      if (name.contains(QLatin1Char('\\'))) continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
      }
      if (type == DT_REG) {
        out.push_back({std::move(name), EntryKind::File});
      } else if (type == DT_DIR) {
        out.push_back({std::move(name), EntryKind::Folder});
      } else if (type == DT_LNK) {
        struct stat st {};
        if (::fstatat(dir, n, &st, 0) != 0) continue;  // broken link
        if (S_ISREG(st.st_mode))
          out.push_back({std::move(name), EntryKind::File});
        else if (S_ISDIR(st.st_mode))
          out.push_back({std::move(name), EntryKind::FolderLink});
      }
    }
  }

  // Sort on precomputed upper-case keys: one conversion per entry, not per comparison.
  std::vector<std::pair<QString, std::size_t>> keys;
  keys.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(upperName(out[i].name), i);
  std::sort(keys.begin(), keys.end(),
            [&](const auto& a, const auto& b) { return upperLess(out[a.second], out[b.second], a.first, b.first); });
  std::vector<DirEntry> sorted;
  sorted.reserve(out.size());
  for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
  return sorted;
}
}  // namespace

std::vector<DirEntry> listDirectory(const QString& hostDir) {
  Fd dir(::open(enc(hostDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) fail(QStringLiteral("Cannot open folder"), hostDir, errno);
  return listOpenFolder(dir.get(), hostDir);
}

// ---- paths ----

QString resolve(const QString& drivePath, bool* exists) {
  if (exists) *exists = false;
  if (drivePath.size() < 2 || drivePath[1] != QLatin1Char(':') || !drivePath[0].isLetter() ||
      drivePath[0].unicode() > 127)
    fail(QStringLiteral("Bad path"), drivePath);
  const Drive* d = driveMap().find(drivePath[0]);
  if (!d) fail(QStringLiteral("No such drive"), drivePath.left(2));
  if (!driveMap().isReady(d->letter)) fail(QStringLiteral("Drive not ready"), drivePath.left(2));

  QString host = d->root;
  bool found = true;
  const QStringList comps = drivePath.mid(2).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  for (const QString& c : comps) {
    // "." and ".." would leave the drive; "/" would be a host separator inside one name.
    if (c == QLatin1String(".") || c == QLatin1String("..") || c.contains(QLatin1Char('/')) || c.contains(QChar(0)))
      fail(QStringLiteral("Bad file name"), drivePath);
    if (found) {
      if (const auto e = findEntry(host, c)) {
        host = joinHost(host, *e);
        continue;
      }
      found = false;
    }
    host = joinHost(host, c);
  }
  if (exists) {
    struct stat st {};
    *exists = found && lstatPath(host, &st);
  }
  return host;
}

std::optional<FileIdentity> identity(const QString& drivePath) {
  try {
    bool exists = false;
    const QString host = resolve(drivePath, &exists);
    struct stat st {};
    if (!exists || !statPath(host, &st) || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                        std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  } catch (const FsError&) {
    return std::nullopt;
  }
}

QString folderPath(const QString& drivePath) {
  const QString host = existingFolder(drivePath);
  const Drive* d = driveMap().find(drivePath[0]);
  // resolve() builds the host path from the drive's root by joining the names found on disk.
  const QStringList names = host.mid(d->root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return QString(d->letter) + QStringLiteral(":\\") + names.join(QLatin1Char('\\'));
}

QString drivePathOfFolder(const QString& hostPath) {
  if (hostPath.isEmpty()) fail(QStringLiteral("Path not found"), hostPath);
  char* real = ::realpath(enc(hostPath).constData(), nullptr);
  if (!real) fail(QStringLiteral("Path not found"), hostPath, errno);
  const QString host = hostName(real);
  std::free(real);
  struct stat st {};
  if (!statPath(host, &st) || !S_ISDIR(st.st_mode)) fail(QStringLiteral("Not a folder"), hostPath);
  if (::access(enc(host).constData(), R_OK | X_OK) != 0) fail(QStringLiteral("Cannot read folder"), hostPath, errno);
  // A volume mounted inside C: belongs to its own drive: the longest root that holds the folder.
  const Drive* best = nullptr;
  QString bestRoot;
  for (const Drive& d : driveMap().drives()) {
    char* r = ::realpath(enc(d.root).constData(), nullptr);
    if (!r) continue;
    const QString root = hostName(r);
    std::free(r);
    const bool holds = host == root || root == QLatin1String("/") || host.startsWith(root + QLatin1Char('/'));
    if (holds && root.size() > bestRoot.size() && driveMap().isReady(d.letter)) {
      best = driveMap().find(d.letter);
      bestRoot = root;
    }
  }
  if (!best) fail(QStringLiteral("No drive holds the folder"), hostPath);
  const QStringList names = host.mid(bestRoot.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (const QString& n : names)
    if (n.contains(QLatin1Char('\\'))) fail(QStringLiteral("Bad file name"), hostPath);
  // Back through the drive path's own resolution, so that what is returned opens this folder.
  return folderPath(QString(best->letter) + QStringLiteral(":\\") + names.join(QLatin1Char('\\')));
}

bool isValidName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    bool pair = false;
    if (loneSurrogateAt(name, i, &pair) && (c.unicode() < kEscapeBase + 0x80 || c.unicode() > kEscapeBase + 0xFF))
      return false;
    if (pair) ++i;
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control) return false;
    if (QStringLiteral("\\/:*?\"<>|").contains(c)) return false;
    if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) return false;
  }
  return true;
}

// ---- folders ----

Folder::Folder(QString drivePath, QString hostPath) : path_(std::move(drivePath)), host_(std::move(hostPath)) {}

Folder Folder::opened(QString drivePath, QString hostPath) {
  Folder f(std::move(drivePath), std::move(hostPath));
  f.holdOpen(::open(enc(f.host_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return f;
}

void Folder::holdOpen(int fd) {
  if (fd < 0) return;
  fd_ = std::shared_ptr<const int>(new int(fd), [](const int* f) {
    ::close(*f);
    delete f;
  });
}

Folder Folder::child(const QString& name) const {
  QString p = path_;
  if (!p.endsWith(QLatin1Char('\\'))) p += QLatin1Char('\\');
  Folder c(p + name, joinHost(host_, name));
  // Opened relative to this folder, so the system need not walk the whole path again; when
  // no descriptor is left (a very deep tree) the child is opened by its path when read.
  if (fd_) c.holdOpen(::openat(*fd_, enc(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return c;
}

void Folder::read() {
  if (read_) return;
  // A held folder is read from its start (copies of this object share the descriptor).
  if (fd_) ::lseek(*fd_, 0, SEEK_SET);
  for (DirEntry& e : fd_ ? listOpenFolder(*fd_, host_) : listDirectory(host_)) {
    if (e.kind == EntryKind::File) {
      files_.items.push_back({std::move(e.name)});
    } else if (e.kind == EntryKind::Folder) {
      if (!virtualMounts().isEmpty() && isVirtualMount(joinHost(host_, e.name))) continue;
      subs_.items.push_back({std::move(e.name)});
    }
  }
  read_ = true;
}

const Collection<FileItem>& Folder::Files() & {
  read();
  return files_;
}

const Collection<FolderItem>& Folder::SubFolders() & {
  read();
  return subs_;
}

Folder FileSystem::GetFolder(const QString& drivePath) { return Folder::opened(drivePath, existingFolder(drivePath)); }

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
  const QString srcName = srcHost.section(QLatin1Char('/'), -1);
  return {dstDir, upperName(srcName) == upperName(dst.name) ? srcName : dst.name};
}
}  // namespace

void FileSystem::CopyFile(const QString& source, const QString& destination) {
  const QString srcHost = existingFile(source);
  const Destination to = destinationFor(srcHost, destination);
  copyToNewFile(srcHost, to.dir, to.name, destination);
}

void FileSystem::MoveFile(const QString& source, const QString& destination) {
  struct stat srcSt {};
  const QString srcHost = existingFile(source, &srcSt);
  const Destination to = destinationFor(srcHost, destination);
  struct stat dirSt {};
  if (!statPath(to.dir, &dirSt)) fail(QStringLiteral("Path not found"), splitLast(destination).parentDrivePath);
  if (srcSt.st_dev == dirSt.st_dev) {
    const int err = renameNoReplace(srcHost, joinHost(to.dir, to.name));
    if (err == 0) return;
    if (err == EEXIST) fail(QStringLiteral("File already exists"), destination);
    if (err != EXDEV) fail(QStringLiteral("Move failed"), destination, err);
  }
  copyToNewFile(srcHost, to.dir, to.name, destination);
  if (::unlink(enc(srcHost).constData()) != 0)
    fail(QStringLiteral("Moved by copying, but the original could not be deleted, so the file is now in both places"),
         source, errno);
}

void FileSystem::DeleteFile(const QString& path) {
  struct stat st {};
  const QString host = existingFile(path, &st);
  struct stat lst {};
  if (lstatPath(host, &lst) && !S_ISLNK(lst.st_mode) && (lst.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    fail(QStringLiteral("Permission denied: the file is read-only"), path);
  if (::unlink(enc(host).constData()) != 0) fail(QStringLiteral("Delete failed"), path, errno);
}

void FileSystem::RenameFile(const QString& oldPath, const QString& newPath) {
  const QString srcHost = existingFile(oldPath);
  struct stat srcSt {};
  if (!lstatPath(srcHost, &srcSt)) fail(QStringLiteral("File not found"), oldPath);
  SplitPath dst = splitLast(newPath);
  if (!isValidName(dst.name)) fail(QStringLiteral("Bad file name"), newPath);
  dst.name = asListed(dst.name);
  const QString dstDir = existingFolder(dst.parentDrivePath);
  for (const QString& taken : sameNameEntries(dstDir, dst.name)) {
    struct stat st {};
    // Only the file itself may hold the name in another case (a case-only rename).
    if (!lstatPath(joinHost(dstDir, taken), &st) || st.st_ino != srcSt.st_ino || st.st_dev != srcSt.st_dev)
      fail(QStringLiteral("File already exists"), newPath);
  }
  const QString target = joinHost(dstDir, dst.name);
  if (target == srcHost) return;
  const int err = renameNoReplace(srcHost, target);
  if (err == EEXIST) fail(QStringLiteral("File already exists"), newPath);
  if (err != 0) fail(QStringLiteral("Rename failed"), newPath, err);
}

namespace testing {
void failCopiesAfter(std::int64_t bytes) { copyFaultAfter = bytes; }
}  // namespace testing

}  // namespace daxren::fs
