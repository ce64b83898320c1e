#include "files/thumbcache/thumbcache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "codecs/decodecontrol.h"
#include "codecs/pngdecode.h"
#include "codecs/rasterdecode.h"

namespace daxren::thumbcache {

namespace {

// The bytes GLib leaves as they are in a file URI's path; everything else is %XX. This must be
// exactly its set, or our MD5 and the file managers' differ and no thumbnail is ever shared.
bool keptInUri(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("-._~!$&'()*+,/:=@", c) != nullptr;
}

// The whole cached file, when it is a regular file of at most kMaxThumbnailBytes. Opened without
// following a link and without blocking, so a FIFO or a device planted in the cache costs
// nothing; the size is known before anything is allocated.
std::optional<QByteArray> readSmallFile(int dirFd, const QByteArray& path) {
  const int fd = ::openat(dirFd, path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<QByteArray> result;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxThumbnailBytes) {
    QByteArray bytes(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    // A file that shrank meanwhile is read as far as it goes; the PNG walk then finds it short.
    bytes.truncate(got);
    result = std::move(bytes);
  }
  ::close(fd);
  return result;
}

enum Key { kUri, kMTime, kSize, kKeyCount };
// The keys DaxRen reads from a cached PNG; no other text chunk is ever opened.
const std::vector<std::string_view>& keyNames() {
  static const std::vector<std::string_view> names = {"Thumb::URI", "Thumb::MTime", "Thumb::Size"};
  return names;
}

// A decimal integer and nothing else: no sign but a leading minus, no spaces, no fraction.
std::optional<qint64> strictInteger(QByteArrayView text) {
  const QByteArrayView digits = text.startsWith('-') ? text.sliced(1) : text;
  if (digits.isEmpty() || digits.size() > 19) return std::nullopt;
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  bool ok = false;
  const qint64 value = text.toLongLong(&ok);
  return ok ? std::optional(value) : std::nullopt;
}

bool matches(const Description& expected, int key, QByteArrayView value) {
  if (key == kUri) return value == expected.uri;
  const std::optional<qint64> n = strictInteger(value);
  return n && *n == (key == kMTime ? expected.mtime : expected.size);
}

}  // namespace

QByteArray fileUri(const QByteArray& absoluteHostPath) {
  if (!absoluteHostPath.startsWith('/') || absoluteHostPath.contains('\0')) return {};
  // A picture's look-up, failure check and entry ask for its URI in turn, on one thread.
  thread_local QByteArray lastPath, lastUri;
  if (absoluteHostPath == lastPath) return lastUri;
  static constexpr char kHex[] = "0123456789ABCDEF";
  QByteArray uri("file://");
  uri.reserve(7 + absoluteHostPath.size() * 3);
  for (const char ch : absoluteHostPath) {
    const auto c = static_cast<unsigned char>(ch);
    if (keptInUri(c)) {
      uri.append(ch);
    } else {
      uri.append('%');
      uri.append(kHex[c >> 4]);
      uri.append(kHex[c & 0xF]);
    }
  }
  lastPath = absoluteHostPath;
  lastUri = uri;
  return uri;
}

QString thumbnailName(const QByteArray& uri) {
  return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + QStringLiteral(".png");
}

int pixels(Size size) {
  switch (size) {
    case Size::Normal: return 128;
    case Size::Large: return 256;
    case Size::XLarge: return 512;
    case Size::XXLarge: return 1024;
  }
  return 0;
}

QString folderName(Size size) {
  switch (size) {
    case Size::Normal: return QStringLiteral("normal");
    case Size::Large: return QStringLiteral("large");
    case Size::XLarge: return QStringLiteral("x-large");
    case Size::XXLarge: return QStringLiteral("xx-large");
  }
  return {};
}

std::optional<Size> sizeCovering(int longSideDevicePixels) {
  if (longSideDevicePixels < 1) return std::nullopt;
  for (const Size s : {Size::Normal, Size::Large, Size::XLarge, Size::XXLarge})
    if (longSideDevicePixels <= pixels(s)) return s;
  return std::nullopt;
}

QString cacheRoot() {
  // Trailing slashes dropped, so that the root compares equal to the paths under it.
  const auto base = [](QByteArray dir) {
    while (dir.size() > 1 && dir.endsWith('/')) dir.chop(1);
    return dir == "/" ? QByteArray() : dir;
  };
  const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
  if (xdg.startsWith('/')) return fs::hostName(base(xdg) + "/thumbnails");
  const QByteArray home = qgetenv("HOME");
  // No home: no cache, rather than a root-relative guess.
  if (!home.startsWith('/')) return {};
  return fs::hostName(base(home) + "/.cache/thumbnails");
}

bool insideCache(const QString& root, const QByteArray& absoluteHostPath) {
  if (!root.startsWith(u'/')) return false;
  const QString path = QDir::cleanPath(fs::hostName(absoluteHostPath));
  const auto within = [&path](const QString& dir) {
    if (dir == QStringLiteral("/")) return true;
    return path == dir || (path.startsWith(dir) && path.at(dir.size()) == u'/');
  };
  if (within(QDir::cleanPath(root))) return true;
  // The cache reached through a link (~/.cache moved to another disk) is still the cache. Its
  // real path is taken once a run: a root not made yet is its nearest folder's real path with
  // the rest of the names after it, as it will be when it is made.
  static QMutex lock;
  static QHash<QString, QString> realRoots;
  QString realRoot;
  {
    const QMutexLocker hold(&lock);
    realRoot = realRoots.value(root);
  }
  if (realRoot.isEmpty()) {
    QByteArray there = fs::hostBytes(QDir::cleanPath(root)), rest;
    char* real = nullptr;
    while ((real = ::realpath(there.constData(), nullptr)) == nullptr && errno == ENOENT && there.count('/') > 1) {
      const qsizetype cut = there.lastIndexOf('/');
      rest.prepend(there.mid(cut));
      there.truncate(cut);
    }
    if (real == nullptr) return false;
    realRoot = fs::hostName(QByteArray(real) + rest);
    std::free(real);
    const QMutexLocker hold(&lock);
    realRoots.insert(root, realRoot);
  }
  return within(realRoot);
}

namespace {

// A folder we may trust: ours, and writable by us alone.
bool trusted(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// A folder below dirFd by one name, made 0700 when missing and asked for. Never a link.
int openFolderAt(int dirFd, const QByteArray& name, bool create) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dirFd, name.constData(), kFlags);
  if (fd < 0 && create && errno == ENOENT) {
    ::mkdirat(dirFd, name.constData(), 0700);  // another writer may have made it meanwhile
    fd = ::openat(dirFd, name.constData(), kFlags);
  }
  if (fd >= 0 && !trusted(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int openCacheFolder(const QString& root, const QByteArray& sub, bool create) {
  const QByteArray rootPath = fs::hostBytes(root);
  if (!rootPath.startsWith('/') || rootPath.contains('\0')) return -1;
  int fd = ::open(rootPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && create && errno == ENOENT) {
    // An existing parent stays as it is, whatever its owner made of its mode.
    for (qsizetype slash = rootPath.indexOf('/', 1); slash > 0; slash = rootPath.indexOf('/', slash + 1))
      ::mkdir(rootPath.left(slash).constData(), 0700);
    ::mkdir(rootPath.constData(), 0700);
    fd = ::open(rootPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd >= 0 && !trusted(fd)) {
    ::close(fd);
    return -1;
  }
  for (const QByteArray& name : sub.split('/')) {
    if (fd < 0) break;
    const int next = openFolderAt(fd, name, create);
    ::close(fd);
    fd = next;
  }
  return fd;
}

std::optional<QImage> lookup(const QString& root, const QByteArray& absoluteHostPath, const fs::FileIdentity& file,
                             int longSideDevicePixels) {
  const std::optional<Size> size = sizeCovering(longSideDevicePixels);
  if (!size || !root.startsWith(u'/') || insideCache(root, absoluteHostPath)) return std::nullopt;
  Description expected;
  expected.uri = fileUri(absoluteHostPath);
  if (expected.uri.isEmpty()) return std::nullopt;
  expected.mtime = wholeSeconds(file.modifiedNs);
  expected.size = file.size;

  // The size folder as the writer opens it: no link followed below the root, nobody else's.
  const int dir = openCacheFolder(root, folderName(*size).toLatin1(), false);
  if (dir < 0) return std::nullopt;
  std::optional<CachedPng> png =
      readValid(dir, thumbnailName(expected.uri).toLatin1(), expected, pixels(*size), Pixels::Decode);
  ::close(dir);
  if (!png) return std::nullopt;
  return std::move(png->image);
}

std::optional<CachedPng> readValid(int dirFd, const QByteArray& path, const Description& expected, int maxSide,
                                   Pixels pixels) {
  std::optional<QByteArray> data = readSmallFile(dirFd, path);
  if (!data) return std::nullopt;
  // A thumbnail is never larger than its folder's size; this bounds the decode before it starts.
  const png::Walk walk = png::walk(*data, maxSide, keyNames());
  if (!walk.ok()) return std::nullopt;

  // The URI and the modification time must be there, the file size only when given; two
  // different values for one key mean the file lies about something, and it is not used.
  std::array<std::optional<QByteArray>, kKeyCount> values;
  std::vector<std::pair<qsizetype, qsizetype>> keyChunks;
  for (const png::Text& text : walk.texts) {
    auto& value = values[size_t(text.key)];
    if (value && *value != text.value) return std::nullopt;
    value = text.value;
    keyChunks.emplace_back(text.chunkAt, text.chunkBytes);
  }
  for (int k = 0; k < kKeyCount; ++k) {
    const auto& value = values[size_t(k)];
    if (value ? !matches(expected, k, *value) : k != kSize) return std::nullopt;
  }

  QImage image;
  if (pixels == Pixels::Decode) {
    // What the decode holds, in the one bound of all decodes, and under the file's clock.
    const codecs::Reservation memory(data->size() + png::heldBytes(walk));
    const raster::Checks checks(data->size(), qint64(walk.header.width) * walk.header.height);
    image = png::decode(*data, walk, [&checks] { checks(); });
    if (image.isNull()) return std::nullopt;
  }
  data->truncate(walk.end);
  return CachedPng{std::move(*data), std::move(image), std::move(keyChunks)};
}

}  // namespace daxren::thumbcache
