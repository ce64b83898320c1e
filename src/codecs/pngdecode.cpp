#include "codecs/pngdecode.h"

#include <libdeflate.h>
#include <sys/mman.h>

#include <QtEndian>
#include <array>
#include <cstring>
#include <memory>

namespace daxren::png {

namespace {

struct Chunk {
  QByteArrayView type, body;
  quint32 crc = 0;
};

// The chunk at pos, when the file holds all of it.
std::optional<Chunk> chunkAt(QByteArrayView file, qsizetype pos) {
  if (pos < 0 || file.size() - pos < 12) return std::nullopt;
  const auto* b = reinterpret_cast<const uchar*>(file.data()) + pos;
  const quint32 length = qFromBigEndian<quint32>(b);
  if (length > 0x7FFFFFFFu || qint64(length) > qint64(file.size() - pos - 12)) return std::nullopt;
  Chunk c;
  c.type = file.sliced(pos + 4, 4);
  c.body = file.sliced(pos + 8, length);
  c.crc = qFromBigEndian<quint32>(b + 8 + length);
  return c;
}

bool crcHolds(const Chunk& c) {
  // The CRC covers the type and the data, which lie next to each other.
  return libdeflate_crc32(0, c.type.data(), size_t(c.type.size() + c.body.size())) == c.crc;
}

bool isCritical(const Chunk& c) { return (uchar(c.type[0]) & 0x20) == 0; }

int channels(uchar colour) {
  switch (colour) {
    case 0: return 1;  // grey
    case 2: return 3;  // RGB
    case 3: return 1;  // palette
    case 4: return 2;  // grey and alpha
    case 6: return 4;  // RGBA
    default: return 0;
  }
}

bool depthAllowed(uchar colour, uchar depth) {
  switch (colour) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// Adam7's seven passes (or the one picture of a file that is not interlaced): where each starts
// and how far apart its pixels lie.
struct Pass {
  quint32 x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> kAdam7 = {
    {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
constexpr Pass kWhole = {0, 0, 1, 1};

quint32 spanOf(quint32 size, quint32 start, quint32 step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

qint64 rowBytes(const Header& h, quint32 width) { return (qint64(width) * channels(h.colour) * h.depth + 7) / 8; }

template <class Each>
void forEachPass(const Header& h, Each&& each) {
  if (h.interlace == 0) {
    each(kWhole, h.width, h.height);
    return;
  }
  for (const Pass& p : kAdam7) {
    const quint32 w = spanOf(h.width, p.x0, p.dx), ht = spanOf(h.height, p.y0, p.dy);
    if (w > 0 && ht > 0) each(p, w, ht);
  }
}

// The bytes the inflated image data must have exactly: each pass's rows, a filter byte each.
qint64 rawBytes(const Header& h) {
  qint64 total = 0;
  forEachPass(h, [&](const Pass&, quint32 w, quint32 ht) { total += qint64(ht) * (rowBytes(h, w) + 1); });
  return total;
}

std::optional<Header> readHeader(QByteArrayView body) {
  if (body.size() != 13) return std::nullopt;
  const auto* b = reinterpret_cast<const uchar*>(body.data());
  Header h;
  h.width = qFromBigEndian<quint32>(b);
  h.height = qFromBigEndian<quint32>(b + 4);
  h.depth = b[8];
  h.colour = b[9];
  h.interlace = b[12];
  if (!depthAllowed(h.colour, h.depth) || b[10] != 0 || b[11] != 0 || h.interlace > 1) return std::nullopt;
  return h;
}

enum class TextRead { Skipped, Kept, Damaged, TooLong };

// One inflater a thread, for the text and the image data alike; null when none can be made.
libdeflate_decompressor* inflater() {
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  thread_local const std::unique_ptr<libdeflate_decompressor, Free> kept(libdeflate_alloc_decompressor());
  return kept.get();
}

// zlib data inflated into at most kMaxValueBytes: TooLong when it would be larger (inflating
// stops there), Damaged when it is no zlib stream.
TextRead inflateText(QByteArrayView z, QByteArray* value) {
  libdeflate_decompressor* const inflating = inflater();
  if (!inflating) return TextRead::Damaged;
  QByteArray out(kMaxValueBytes, Qt::Uninitialized);
  size_t got = 0;
  switch (libdeflate_zlib_decompress(inflating, z.data(), size_t(z.size()), out.data(), size_t(out.size()), &got)) {
    case LIBDEFLATE_SUCCESS: break;
    case LIBDEFLATE_INSUFFICIENT_SPACE: return TextRead::TooLong;
    default: return TextRead::Damaged;
  }
  out.truncate(qsizetype(got));
  *value = std::move(out);
  return TextRead::Kept;
}

// A text chunk of a wanted key: its value as stored, inflated when compressed.
TextRead readText(const Chunk& c, const std::vector<std::string_view>& keys, Text* out) {
  const qsizetype nul = c.body.indexOf('\0');
  if (nul <= 0) return keys.empty() ? TextRead::Skipped : TextRead::Damaged;
  const QByteArrayView keyword = c.body.first(nul);
  int key = -1;
  for (size_t k = 0; k < keys.size(); ++k)
    if (keyword == QByteArrayView(keys[k].data(), qsizetype(keys[k].size()))) key = int(k);
  if (key < 0) return TextRead::Skipped;
  if (!crcHolds(c)) return TextRead::Damaged;
  QByteArrayView rest = c.body.sliced(nul + 1);
  bool compressed = false;
  if (c.type == "zTXt") {
    if (rest.isEmpty() || rest[0] != '\0') return TextRead::Damaged;  // method 0, deflate
    rest = rest.sliced(1);
    compressed = true;
  } else if (c.type == "iTXt") {
    // compression flag, method, language tag NUL, translated keyword NUL, then the text
    if (rest.size() < 2 || uchar(rest[0]) > 1 || (rest[0] == 1 && rest[1] != '\0')) return TextRead::Damaged;
    compressed = rest[0] == 1;
    rest = rest.sliced(2);
    for (int field = 0; field < 2; ++field) {
      const qsizetype end = rest.indexOf('\0');
      if (end < 0) return TextRead::Damaged;
      rest = rest.sliced(end + 1);
    }
  }
  out->key = key;
  if (!compressed) {
    if (rest.size() > kMaxValueBytes) return TextRead::TooLong;
    out->value = rest.toByteArray();
    return TextRead::Kept;
  }
  return inflateText(rest, &out->value);
}

bool isText(const Chunk& c) { return c.type == "tEXt" || c.type == "zTXt" || c.type == "iTXt"; }

}  // namespace

Walk walk(QByteArrayView file, int maxSide, const std::vector<std::string_view>& keys) {
  static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  Walk w;
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
    w.fault = Fault::NotPng;
    return w;
  }
  const auto fail = [&w](Fault f) {
    w.fault = f;
    w.texts.clear();
    return w;
  };
  const std::optional<Chunk> first = chunkAt(file, 8);
  if (!first || first->type != "IHDR" || !crcHolds(*first)) return fail(Fault::Damaged);
  const std::optional<Header> header = readHeader(first->body);
  if (!header) return fail(Fault::Damaged);
  w.header = *header;
  const auto limit = quint32(std::max(maxSide, 0));
  if (w.header.width < 1 || w.header.height < 1) return fail(Fault::Damaged);
  if (w.header.width > limit || w.header.height > limit) return fail(Fault::TooLarge);

  int textChunks = 0;
  qsizetype textBytes = 0;
  bool inData = false, dataEnded = false;
  for (qsizetype pos = 8 + 25;;) {
    const std::optional<Chunk> c = chunkAt(file, pos);
    if (!c) return fail(Fault::Damaged);
    const qsizetype at = pos;
    pos += 12 + c->body.size();
    // A type of anything but letters is no chunk at all (libpng stops there).
    for (const char t : c->type)
      if (!((t >= 'A' && t <= 'Z') || (t >= 'a' && t <= 'z'))) return fail(Fault::Damaged);
    if (isCritical(*c) && !crcHolds(*c)) return fail(Fault::Damaged);
    if (c->type == "IDAT") {
      if (dataEnded) return fail(Fault::Damaged);
      if (!inData) w.firstData = at;
      inData = true;
      w.dataBytes += c->body.size();
      continue;
    }
    dataEnded = inData;
    if (c->type == "IEND") {
      if (!inData || (w.header.colour == 3 && w.palette.isEmpty())) return fail(Fault::Damaged);
      w.end = pos;
      return w;
    }
    if (c->type == "PLTE") {
      // A palette is the picture's own for palette pictures, a suggestion for colour ones, and
      // wrong for grey ones; either way it comes once, before the data.
      if (inData || !w.palette.isEmpty() || c->body.isEmpty() || c->body.size() % 3 != 0 || c->body.size() > 768 ||
          w.header.colour == 0 || w.header.colour == 4)
        return fail(Fault::Damaged);
      w.palette = c->body;
      continue;
    }
    if (c->type == "tRNS") {
      // Before the data and only once; of no meaning (and ignored, as libpng does) with alpha.
      if (!inData && w.transparency.isEmpty() && crcHolds(*c) && (w.header.colour & 4) == 0) w.transparency = c->body;
      continue;
    }
    if (isCritical(*c)) return fail(Fault::Damaged);  // a critical chunk we do not know
    if (!isText(*c)) continue;
    if (++textChunks > kMaxTextChunks || (textBytes += c->body.size()) > kMaxTextBytes) return fail(Fault::TextCap);
    if (keys.empty()) continue;
    Text text;
    switch (readText(*c, keys, &text)) {
      case TextRead::Skipped: break;
      case TextRead::Damaged: return fail(Fault::Damaged);
      case TextRead::TooLong: return fail(Fault::TextCap);
      case TextRead::Kept:
        text.chunkAt = at;
        text.chunkBytes = pos - at;
        w.texts.push_back(std::move(text));
        break;
    }
  }
}

qint64 heldBytes(const Walk& w) {
  return w.dataBytes + rawBytes(w.header) + qint64(w.header.width) * w.header.height * 4;
}

namespace {

// Scratch memory a worker keeps between thumbnails, so that each one's rows do not cost fresh
// pages; a large one (past a megabyte, the biggest size folder) gets memory of its own.
std::vector<uchar>& scratch(std::vector<uchar>& own, std::vector<uchar>& kept, size_t bytes) {
  std::vector<uchar>& v = bytes <= (size_t(1) << 20) ? kept : own;
  v.resize(bytes);
  return v;
}

// Undoes the filters of rows of n bytes each (a filter byte before each) in place, Bpp bytes
// to a filter's unit.
template <int Bpp>
bool unfilter(uchar* rows, size_t n, quint32 height) {
  std::vector<uchar> zero(n, 0);
  for (quint32 y = 0; y < height; ++y) {
    uchar* c = rows + (n + 1) * size_t(y) + 1;
    const uchar* up = y > 0 ? c - (n + 1) : zero.data();
    const size_t lead = std::min<size_t>(Bpp, n);
    switch (c[-1]) {
      case 0: break;
      case 1:
        for (size_t k = Bpp; k < n; ++k) c[k] = uchar(c[k] + c[k - Bpp]);
        break;
      case 2:
        for (size_t k = 0; k < n; ++k) c[k] = uchar(c[k] + up[k]);
        break;
      case 3:
        for (size_t k = 0; k < lead; ++k) c[k] = uchar(c[k] + (up[k] >> 1));
        for (size_t k = Bpp; k < n; ++k) c[k] = uchar(c[k] + ((c[k - Bpp] + up[k]) >> 1));
        break;
      case 4:
        for (size_t k = 0; k < lead; ++k) c[k] = uchar(c[k] + up[k]);
        for (size_t k = Bpp; k < n; ++k) c[k] = uchar(c[k] + paeth(c[k - Bpp], up[k], up[k - Bpp]));
        break;
      default: return false;
    }
  }
  return true;
}

bool unfilterRows(uchar* rows, size_t n, quint32 height, int unit) {
  switch (unit) {
    case 1: return unfilter<1>(rows, n, height);
    case 2: return unfilter<2>(rows, n, height);
    case 3: return unfilter<3>(rows, n, height);
    case 4: return unfilter<4>(rows, n, height);
    case 6: return unfilter<6>(rows, n, height);
    case 8: return unfilter<8>(rows, n, height);
    default: return false;
  }
}

// A 16-bit sample made 8 bits as Qt makes its 64-bit pixels 32-bit: rounded to nearest.
inline uint eightOf(uint v) { return (v + 128 - ((v + 128) >> 8)) >> 8; }

// Each pixel of a row as straight ARGB, whatever the kind of PNG.
class PixelReader {
 public:
  explicit PixelReader(const Walk& w) : h_(w.header), channels_(channels(w.header.colour)) {
    const auto* p = reinterpret_cast<const uchar*>(w.palette.data());
    const auto* t = reinterpret_cast<const uchar*>(w.transparency.data());
    // An index past the palette is black, as libpng leaves it.
    palette_.fill(0xFF000000u);
    for (qsizetype i = 0; i < w.palette.size() / 3; ++i)
      palette_[size_t(i)] =
          qRgba(p[3 * i], p[3 * i + 1], p[3 * i + 2], h_.colour == 3 && i < w.transparency.size() ? t[i] : 255);
    if (h_.colour == 0 && w.transparency.size() >= 2) {
      keyed_ = true;
      key_[0] = qFromBigEndian<quint16>(t);
    } else if (h_.colour == 2 && w.transparency.size() >= 6) {
      keyed_ = true;
      for (int c = 0; c < 3; ++c) key_[size_t(c)] = qFromBigEndian<quint16>(t + 2 * size_t(c));
    }
    opaque_ = (h_.colour & 4) == 0 && !keyed_;
    if (h_.colour == 3)
      for (const QRgb c : palette_) opaque_ = opaque_ && qAlpha(c) == 255;
  }
  bool opaque() const { return opaque_; }

  QRgb at(const uchar* row, quint32 x) const {
    const uint s0 = sample(row, x, 0);
    switch (h_.colour) {
      case 3: return palette_[s0 & 0xFF];
      case 0: {
        const uint g = toEight(s0);
        return qRgba(int(g), int(g), int(g), keyed_ && s0 == key_[0] ? 0 : 255);
      }
      case 4: {
        const uint g = toEight(s0);
        return qRgba(int(g), int(g), int(g), int(toEight(sample(row, x, 1))));
      }
      case 2: {
        const uint s1 = sample(row, x, 1), s2 = sample(row, x, 2);
        const bool keyedOut = keyed_ && s0 == key_[0] && s1 == key_[1] && s2 == key_[2];
        return qRgba(int(toEight(s0)), int(toEight(s1)), int(toEight(s2)), keyedOut ? 0 : 255);
      }
      default:
        return qRgba(int(toEight(s0)), int(toEight(sample(row, x, 1))), int(toEight(sample(row, x, 2))),
                     int(toEight(sample(row, x, 3))));
    }
  }

 private:
  uint sample(const uchar* row, quint32 x, int c) const {
    if (h_.depth == 8) return row[size_t(x) * size_t(channels_) + size_t(c)];
    if (h_.depth == 16) {
      const uchar* s = row + (size_t(x) * size_t(channels_) + size_t(c)) * 2;
      return (uint(s[0]) << 8) | s[1];
    }
    const size_t bit = size_t(x) * h_.depth;
    return (row[bit >> 3] >> (8 - h_.depth - (bit & 7))) & ((1u << h_.depth) - 1);
  }
  uint toEight(uint s) const {
    if (h_.depth == 16) return eightOf(s);
    if (h_.depth == 8 || h_.colour == 3) return s;
    return s * 255 / ((1u << h_.depth) - 1);  // 1, 2 and 4 bits: exact steps of 255, 85 and 17
  }

  Header h_;
  int channels_;
  std::array<QRgb, 256> palette_{};
  bool keyed_ = false, opaque_ = true;
  std::array<uint, 3> key_{};
};

// One pass's unfiltered rows into the picture, every 32 rows checked.
void placeRows(const uchar* rows, const Header& h, const PixelReader& reader, const Pass& p, quint32 w, quint32 ht,
               QImage& image, const std::function<void()>& checks) {
  const size_t n = size_t(rowBytes(h, w));
  const bool fast = h.interlace == 0 && h.depth == 8 && (h.colour == 2 || h.colour == 6);
  for (quint32 j = 0; j < ht; ++j) {
    if (checks && j % 32 == 31) checks();
    const uchar* c = rows + (n + 1) * j + 1;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(p.y0 + j * p.dy)));
    if (fast && h.colour == 6) {
      for (quint32 x = 0; x < w; ++x, c += 4) out[x] = qRgba(c[0], c[1], c[2], c[3]);
    } else if (fast && reader.opaque()) {
      for (quint32 x = 0; x < w; ++x, c += 3) out[x] = 0xFF000000u | (uint(c[0]) << 16) | (uint(c[1]) << 8) | c[2];
    } else {
      for (quint32 i = 0; i < w; ++i) out[p.x0 + i * p.dx] = reader.at(c, i);
    }
  }
}

}  // namespace

QImage decode(QByteArrayView file, const Walk& w, const std::function<void()>& checks) {
  if (!w.ok()) return {};
  const Header& h = w.header;
  // The image data, one run of IDAT chunks, gathered whole for one inflate.
  thread_local std::vector<uchar> keptData, keptRows;
  std::vector<uchar> ownData, ownRows;
  std::vector<uchar>& data = scratch(ownData, keptData, size_t(w.dataBytes));
  size_t gathered = 0;
  for (qsizetype pos = w.firstData;;) {
    const std::optional<Chunk> c = chunkAt(file, pos);
    if (!c || c->type != "IDAT" || gathered + size_t(c->body.size()) > data.size()) break;
    std::memcpy(data.data() + gathered, c->body.data(), size_t(c->body.size()));
    gathered += size_t(c->body.size());
    pos += 12 + c->body.size();
  }
  if (gathered != size_t(w.dataBytes)) return {};
  if (checks) checks();

  std::vector<uchar>& rows = scratch(ownRows, keptRows, size_t(rawBytes(h)));
  libdeflate_decompressor* const inflating = inflater();
  size_t used = 0, got = 0;
  // Exactly the rows' bytes; bytes after the stream's end are ignored, as libpng ignores them.
  if (!inflating ||
      libdeflate_zlib_decompress_ex(inflating, data.data(), gathered, rows.data(), rows.size(), &used, &got) !=
          LIBDEFLATE_SUCCESS ||
      got != rows.size())
    return {};
  if (checks) checks();

  const PixelReader reader(w);
  const QImage::Format format = reader.opaque() ? QImage::Format_RGB32 : QImage::Format_ARGB32;
  QImage image = populatedImage(int(h.width), int(h.height), format);
  if (image.isNull()) image = QImage(int(h.width), int(h.height), format);
  if (image.isNull()) return {};
  const int unit = std::max(1, channels(h.colour) * h.depth / 8);
  bool sound = true;
  size_t at = 0;
  forEachPass(h, [&](const Pass& p, quint32 pw, quint32 ph) {
    const size_t n = size_t(rowBytes(h, pw));
    if (sound && !unfilterRows(rows.data() + at, n, ph, unit)) sound = false;
    if (sound) placeRows(rows.data() + at, h, reader, p, pw, ph, image, checks);
    at += (n + 1) * ph;
  });
  if (!sound) return {};
  return image;
}

QImage populatedImage(int width, int height, QImage::Format format) {
  const int depth = QImage::toPixelFormat(format).bitsPerPixel();
  if (width < 1 || height < 1 || depth % 8 != 0) return {};
  const qsizetype stride = (qsizetype(width) * depth / 8 + 3) & ~qsizetype(3);
  const auto bytes = size_t(stride) * size_t(height);
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (memory == MAP_FAILED) return {};
  // The clean-up gets one pointer; the unmapping needs the length too.
  struct Mapping {
    void* address;
    size_t length;
  };
  auto* mapping = new Mapping{memory, bytes};
  return QImage(
      static_cast<uchar*>(memory), width, height, stride, format,
      [](void* info) {
        auto* m = static_cast<Mapping*>(info);
        ::munmap(m->address, m->length);
        delete m;
      },
      mapping);
}

}  // namespace daxren::png
