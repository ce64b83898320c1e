#include "files/filesystem.h"

#include "files/fsdetail.h"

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
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace daxren::fs {

using namespace detail;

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

// The upper-case index of the folder looked in last, per thread. A page of pictures named in
// lower case resolves 70 names in one folder; listing and sorting a large folder for each of
// them would cost milliseconds apiece. The index is used only while the folder's identity and
// modification time are the ones it was made from and for a name it has that still exists;
// anything else lists the folder again.
struct UpperIndex {
  QString dir;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  QHash<QString, QString> firstByUpper;  // upper-case form -> the first name in listing order
};

// One component of a drive path, found in hostDir: exact name first, else the first entry
// in listing order with the same upper-case form.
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
    // A modification time may be coarse (a file system's own granularity): a miss or a name
    // gone is looked for in a new listing.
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

}  // namespace

namespace detail {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

[[noreturn]] void fail(const QString& what, const QString& path, int err) {
  QString msg = what + QStringLiteral(": ") + path;
  if (err) msg += QStringLiteral(" (") + errnoText(err) + QLatin1Char(')');
  throw FsError(msg);
}

QStringList sameNameEntries(const QString& hostDir, const QString& name) {
  QStringList out;
  const QString up = upperName(name);
  for (const DirEntry& e : listDirectory(hostDir))
    if (upperName(e.name) == up) out << e.name;
  struct stat st {};
  if (out.isEmpty() && lstatPath(joinHost(hostDir, name), &st)) out << name;  // e.g. a special file
  return out;
}

SplitPath splitLast(const QString& drivePath) {
  QString p = drivePath;
  while (p.size() > 3 && p.endsWith(QLatin1Char('\\'))) p.chop(1);
  const qsizetype i = p.lastIndexOf(QLatin1Char('\\'));
  if (i < 0) return {p, QString()};
  return {p.left(i == 2 ? 3 : i), p.mid(i + 1)};
}

QString asListed(const QString& name) { return hostName(hostBytes(name)); }

QString existingFile(const QString& drivePath, struct stat* out) {
  // The file a command acts on is the slot's own, spelled as on disk: never another spelling
  // of it, which in a folder of case twins is another file.
  bool exists = false;
  QString host = resolveExact(drivePath, &exists);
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

}  // namespace detail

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
// The system's own listing of an open folder, read once in large blocks from where the
// descriptor stands: no per-entry stat where the entry's type is known, and none of the stat
// and buffer allocation an opendir() costs. wants(bytes) is asked before a file's name is
// made text or a link followed; keep(name, kind) gets each entry kept, in the system's order;
// block() runs after each block.
template <class Wants, class Keep, class Block>
void scanOpenFolder(int dir, const QString& hostDir, Wants&& wants, Keep&& keep, Block&& block) {
  thread_local std::vector<char> buffer(std::size_t{64} * 1024);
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
      const QByteArrayView bytes(n, qsizetype(std::strlen(n)));
      // "\" is ASCII, never part of a longer UTF-8 sequence: the byte test is the name's.
      if (bytes.contains('\\')) continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
      }
      if (type == DT_REG) {
        if (wants(bytes, EntryKind::File)) keep(hostName(bytes), EntryKind::File);
      } else if (type == DT_DIR) {
        keep(hostName(bytes), EntryKind::Folder);
      } else if (type == DT_LNK) {
        // A link is worth its look-up only as a wanted file or a kept folder link.
        const bool asFile = wants(bytes, EntryKind::File), asFolder = wants(bytes, EntryKind::FolderLink);
        if (!asFile && !asFolder) continue;
        struct stat st {};
        if (::fstatat(dir, n, &st, 0) != 0) continue;  // broken link
        if (S_ISREG(st.st_mode) && asFile)
          keep(hostName(bytes), EntryKind::File);
        else if (S_ISDIR(st.st_mode) && asFolder)
          keep(hostName(bytes), EntryKind::FolderLink);
      }
    }
    block();
  }
}

std::vector<DirEntry> listOpenFolder(int dir, const QString& hostDir) {
  std::vector<DirEntry> out;
  scanOpenFolder(
      dir, hostDir, [](QByteArrayView, EntryKind) { return true; },
      [&](QString&& name, EntryKind kind) {
        out.push_back({std::move(name), kind});
      },
      [] {});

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

namespace {
// resolve() and resolveExact(): with a case-insensitive look-up for what a person typed, or
// every name exactly as given for a file DaxRen listed itself.
QString resolvePath(const QString& drivePath, bool* exists, bool anyCase) {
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
    if (found && anyCase) {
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
}  // namespace

namespace {
struct Resolved {
  QString drivePath, host;
  bool exists = false;
};
thread_local std::optional<std::vector<Resolved>> resolvedOnce;
std::atomic<int> walked{0};
}  // namespace

ResolveOnce::ResolveOnce() { resolvedOnce.emplace(); }
ResolveOnce::~ResolveOnce() { resolvedOnce.reset(); }
int resolvesWalked() { return walked.load(); }

QString resolve(const QString& drivePath, bool* exists) {
  if (resolvedOnce)
    for (const Resolved& r : *resolvedOnce)
      if (r.drivePath == drivePath) {
        if (exists) *exists = r.exists;
        return r.host;
      }
  bool found = false;
  QString host = resolvePath(drivePath, &found, true);
  ++walked;
  if (exists) *exists = found;
  if (resolvedOnce) resolvedOnce->push_back({drivePath, host, found});
  return host;
}
QString resolveExact(const QString& drivePath, bool* exists) { return resolvePath(drivePath, exists, false); }

std::optional<FileIdentity> identity(const QString& drivePath) {
  try {
    bool exists = false;
    const QString host = resolve(drivePath, &exists);
    struct stat st {};
    if (!exists || !statPath(host, &st) || !S_ISREG(st.st_mode)) return std::nullopt;
    return identityOf(st);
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
  // One allocation for the descriptor and its count: a search holds one per folder it reads.
  struct Held {
    int fd;
    explicit Held(int f) : fd(f) {}
    ~Held() { ::close(fd); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
  };
  const auto held = std::make_shared<const Held>(fd);
  fd_ = std::shared_ptr<const int>(held, &held->fd);
}

Folder Folder::child(const QString& name) const {
  QString p = path_;
  if (!p.endsWith(QLatin1Char('\\'))) p += QLatin1Char('\\');
  Folder c(p + name, joinHost(host_, name));
  // Opened relative to this folder, so the system need not walk the whole path again; when
  // no descriptor is left (a very deep tree) the child is opened by its path when read.
  if (fd_) {
    const int fd = ::openat(*fd_, enc(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != EMFILE && errno != ENFILE) c.openError_ = errno;
    c.holdOpen(fd);
  }
  return c;
}

FolderIdentity Folder::identity() const {
  if (openError_) fail(QStringLiteral("Cannot open folder"), host_, openError_);
  struct stat st {};
  if (fd_ ? ::fstat(*fd_, &st) != 0 : !statPath(host_, &st)) fail(QStringLiteral("Cannot open folder"), host_, errno);
  return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

void Folder::readEntries(EntrySink& sink) const {
  // A folder that could not be opened relative to its parent (gone, or a link put in its
  // place) is not looked for again by its path, which would follow such a link.
  if (openError_) fail(QStringLiteral("Cannot open folder"), host_, openError_);
  const Fd own(fd_ ? -1 : ::open(enc(host_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_ && own.get() < 0) fail(QStringLiteral("Cannot open folder"), host_, errno);
  const int dir = fd_ ? *fd_ : own.get();
  const bool virtuals = !virtualMounts().isEmpty();
  scanOpenFolder(
      dir, host_,
      [&](QByteArrayView bytes, EntryKind kind) { return kind == EntryKind::File && sink.wantsFile(bytes); },
      [&](QString&& name, EntryKind kind) {
        if (kind == EntryKind::File)
          sink.file(std::move(name));
        else if (!virtuals || !isVirtualMount(joinHost(host_, name)))
          sink.folder(std::move(name));
      },
      [&] { sink.block(); });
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

}  // namespace daxren::fs
