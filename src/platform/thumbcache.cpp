#include "platform/thumbcache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImageReader>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/pngdecode.h"
#include "platform/rasterdecode.h"

namespace daxren::thumbcache {

namespace {

// The bytes GLib leaves as they are in a file URI's path; everything else is %XX. This must be
// exactly its set, or our MD5 and the file managers' differ and no thumbnail is ever shared.
bool keptInUri(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("-._~!$&'()*+,/:=@", c) != nullptr;
}

// The largest thumbnail is 1024 x 1024: 4 MiB of pixels, far inside the memory rule's free
// bound, so a cached file never needs a reservation of its own.
static_assert(qint64(1024) * 1024 * 4 <= raster::kFreeBytes);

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
constexpr std::array<const char*, kKeyCount> kKeyNames = {"Thumb::URI", "Thumb::MTime", "Thumb::Size"};

// What the chunks say about one key: the value of each uncompressed text chunk (all must agree),
// and whether a compressed one exists, which only Qt's reader can open (libpng caps what it
// inflates, so a compressed bomb costs at most a few MB, and only after the header checks).
struct KeyState {
  std::optional<QByteArray> plain;
  bool compressed = false;
};

struct PngFacts {
  quint32 width = 0, height = 0;
  quint8 bitDepth = 0, colourType = 0, interlace = 0;
  bool transparency = false;  // a tRNS chunk
  std::array<KeyState, kKeyCount> keys;
  std::vector<std::pair<qsizetype, qsizetype>> keyChunks;  // offset and length of each chunk of a key
  qsizetype end = 0;                                       // just past IEND
};

int keyOf(QByteArrayView keyword) {
  for (int k = 0; k < kKeyCount; ++k)
    if (keyword == QByteArrayView(kKeyNames[static_cast<size_t>(k)])) return k;
  return -1;
}

// Walks a PNG's chunks with every length checked against the bytes there are: the header first,
// then the text chunks, at least one IDAT and IEND, or nothing. CRCs are not checked here (Qt's
// reader checks those of the chunks it decodes).
std::optional<PngFacts> walkPng(QByteArrayView data) {
  static constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const qsizetype size = data.size();
  if (size < 8 || std::memcmp(bytes, kSignature.data(), kSignature.size()) != 0) return std::nullopt;

  PngFacts facts;
  bool sawHeader = false, sawData = false;
  qsizetype pos = 8;
  while (true) {
    if (size - pos < 12) return std::nullopt;  // length, type and CRC, with no data
    const quint32 length = qFromBigEndian<quint32>(bytes + pos);
    if (length > 0x7FFFFFFFu || qint64(length) > qint64(size - pos - 12)) return std::nullopt;
    const QByteArrayView type(data.data() + pos + 4, 4);
    const QByteArrayView body(data.data() + pos + 8, length);
    const qsizetype start = pos;
    pos += 12 + qsizetype(length);

    if (!sawHeader) {
      if (type != "IHDR" || length != 13) return std::nullopt;
      const auto* h = reinterpret_cast<const unsigned char*>(body.data());
      facts.width = qFromBigEndian<quint32>(h);
      facts.height = qFromBigEndian<quint32>(h + 4);
      facts.bitDepth = h[8];
      facts.colourType = h[9];
      facts.interlace = h[12];
      sawHeader = true;
      continue;
    }
    if (type == "IEND") {
      if (!sawData) return std::nullopt;
      facts.end = pos;
      return facts;
    }
    if (type == "IDAT") sawData = true;
    if (type == "tRNS") facts.transparency = true;
    if (type != "tEXt" && type != "zTXt" && type != "iTXt") continue;

    // keyword NUL ... for all three kinds
    const qsizetype nul = body.indexOf('\0');
    if (nul <= 0) return std::nullopt;
    const int key = keyOf(body.first(nul));
    if (key < 0) continue;
    KeyState& state = facts.keys[static_cast<size_t>(key)];
    facts.keyChunks.emplace_back(start, pos - start);
    QByteArrayView rest = body.sliced(nul + 1);
    if (type == "zTXt") {
      state.compressed = true;
      continue;
    }
    if (type == "iTXt") {
      // compression flag, method, language tag NUL, translated keyword NUL, then the text
      if (rest.size() < 2) return std::nullopt;
      const bool compressed = rest[0] != '\0';
      rest = rest.sliced(2);
      for (int field = 0; field < 2; ++field) {
        const qsizetype end = rest.indexOf('\0');
        if (end < 0) return std::nullopt;
        rest = rest.sliced(end + 1);
      }
      if (compressed) {
        state.compressed = true;
        continue;
      }
    }
    // Two different plain values for one key: the file lies about something, so it is not used.
    if (state.plain && *state.plain != rest) return std::nullopt;
    state.plain = rest.toByteArray();
  }
}

// The image Qt's PNG reader makes of an 8-bit colour PNG, its pixels put in place at once
// (png::populatedImage); other kinds: a null image, and Qt's reader allocates as usual.
QImage populatedTarget(const PngFacts& facts) {
  const auto format = png::colourFormat(facts.bitDepth, facts.colourType, facts.interlace, facts.transparency);
  return format ? png::populatedImage(int(facts.width), int(facts.height), *format) : QImage();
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
  // The cache reached through a link (~/.cache moved to another disk) is still the cache.
  char* real = ::realpath(fs::hostBytes(root).constData(), nullptr);
  if (real == nullptr) return false;
  const QString realRoot = fs::hostName(QByteArrayView(real));
  std::free(real);
  return within(realRoot);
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

  const QByteArray cached =
      fs::hostBytes(root) + '/' + folderName(*size).toLatin1() + '/' + thumbnailName(expected.uri).toLatin1();
  std::optional<CachedPng> png = readValid(AT_FDCWD, cached, expected, pixels(*size));
  if (!png) return std::nullopt;
  return std::move(png->image);
}

std::optional<CachedPng> readValid(int dirFd, const QByteArray& path, const Description& expected, int maxSide) {
  std::optional<QByteArray> data = readSmallFile(dirFd, path);
  if (!data) return std::nullopt;
  const std::optional<PngFacts> facts = walkPng(*data);
  if (!facts) return std::nullopt;
  // A thumbnail is never larger than its folder's size; this bounds the decode before it starts.
  const auto limit = static_cast<quint32>(std::max(maxSide, 0));
  if (facts->width < 1 || facts->height < 1 || facts->width > limit || facts->height > limit) return std::nullopt;

  // The URI and the modification time must be there; the file size only when given.
  bool needsDecodedText = false;
  for (int k = 0; k < kKeyCount; ++k) {
    const KeyState& state = facts->keys[static_cast<size_t>(k)];
    if (state.plain && !matches(expected, k, *state.plain)) return std::nullopt;
    if (!state.plain && !state.compressed && k != kSize) return std::nullopt;
    needsDecodedText = needsDecodedText || state.compressed;
  }

  // The common kind of thumbnail in one pass; the rest (and any doubt) through Qt's reader.
  if (!needsDecodedText) {
    if (std::optional<QImage> image = png::decodeSimple(*data, maxSide)) {
      data->truncate(facts->end);
      return CachedPng{std::move(*data), std::move(*image), facts->keyChunks};
    }
  }
  QBuffer buffer(&*data);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer, "png");
  reader.setAutoDetectImageFormat(false);  // a PNG or nothing, whatever the bytes resemble
  const QSize header(static_cast<int>(facts->width), static_cast<int>(facts->height));
  if (reader.size() != header) return std::nullopt;
  QImage image = populatedTarget(*facts);
  if (!reader.read(&image) || image.size() != header) return std::nullopt;

  // Compressed values, as Qt's reader opened them. Text that is not ASCII turns into bytes of
  // 0x80 and up, which no URI or number holds.
  if (needsDecodedText) {
    for (int k = 0; k < kKeyCount; ++k) {
      if (!facts->keys[static_cast<size_t>(k)].compressed) continue;
      const QString value = image.text(QString::fromLatin1(kKeyNames[static_cast<size_t>(k)]));
      if (value.isNull() || !matches(expected, k, value.toUtf8())) return std::nullopt;
    }
  }
  buffer.close();
  data->truncate(facts->end);
  return CachedPng{std::move(*data), std::move(image), facts->keyChunks};
}

}  // namespace daxren::thumbcache
