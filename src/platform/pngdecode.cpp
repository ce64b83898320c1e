#include "platform/pngdecode.h"

#include <libdeflate.h>
#include <sys/mman.h>

#include <QtEndian>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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
  if (qint64(length) > qint64(file.size() - pos - 12)) return std::nullopt;
  Chunk c;
  c.type = file.sliced(pos + 4, 4);
  c.body = file.sliced(pos + 8, length);
  c.crc = qFromBigEndian<quint32>(b + 8 + length);
  return c;
}

// Scratch memory a worker keeps between thumbnails, so that each one's rows do not cost fresh
// pages; a large one (past a megabyte, the biggest size folder) gets memory of its own.
std::vector<uchar>& scratch(std::vector<uchar>& own, std::vector<uchar>& kept, size_t bytes) {
  std::vector<uchar>& v = bytes <= (size_t(1) << 20) ? kept : own;
  v.resize(bytes);
  return v;
}

bool crcHolds(const Chunk& c) {
  // The CRC covers the type and the data, which lie next to each other.
  return libdeflate_crc32(0, c.type.data(), size_t(c.type.size() + c.body.size())) == c.crc;
}

// Undoes each row's filter in place; rows are one filter byte and then n bytes of pixels.
template <int Bpp>
bool unfilter(uchar* rows, size_t n, int height) {
  std::vector<uchar> zero(n, 0);
  for (int y = 0; y < height; ++y) {
    uchar* c = rows + (n + 1) * size_t(y) + 1;
    const uchar* up = y > 0 ? c - (n + 1) : zero.data();
    switch (c[-1]) {
      case 0: break;
      case 1:
        for (size_t k = Bpp; k < n; ++k) c[k] = uchar(c[k] + c[k - Bpp]);
        break;
      case 2:
        for (size_t k = 0; k < n; ++k) c[k] = uchar(c[k] + up[k]);
        break;
      case 3:
        for (size_t k = 0; k < Bpp; ++k) c[k] = uchar(c[k] + (up[k] >> 1));
        for (size_t k = Bpp; k < n; ++k) c[k] = uchar(c[k] + ((c[k - Bpp] + up[k]) >> 1));
        break;
      case 4:
        for (size_t k = 0; k < Bpp; ++k) c[k] = uchar(c[k] + up[k]);
        for (size_t k = Bpp; k < n; ++k) c[k] = uchar(c[k] + paeth(c[k - Bpp], up[k], up[k - Bpp]));
        break;
      default: return false;
    }
  }
  return true;
}

struct Decompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::optional<QImage::Format> colourFormat(int depth, int colour, int interlace, bool keyedOut) {
  if (depth != 8 || interlace != 0) return std::nullopt;
  if (colour == 2 && !keyedOut) return QImage::Format_RGB32;
  if (colour == 6) return QImage::Format_ARGB32;
  return std::nullopt;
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

namespace {

struct Header {
  quint32 width = 0, height = 0;
  QImage::Format format = QImage::Format_Invalid;
  int bpp = 3;  // bytes a pixel in the rows: RGB or RGBA
};

// The signature and the header of a kind this decoder takes, within maxSide.
std::optional<Header> readHeader(QByteArrayView file, int maxSide) {
  static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return std::nullopt;
  const std::optional<Chunk> header = chunkAt(file, 8);
  if (!header || header->type != "IHDR" || header->body.size() != 13 || !crcHolds(*header)) return std::nullopt;
  const auto* h = reinterpret_cast<const uchar*>(header->body.data());
  Header out;
  out.width = qFromBigEndian<quint32>(h);
  out.height = qFromBigEndian<quint32>(h + 4);
  const uchar depth = h[8], colour = h[9], compression = h[10], filter = h[11], interlace = h[12];
  // (A tRNS chunk, a colour keyed out, is refused where the chunks are walked.)
  const std::optional<QImage::Format> format = colourFormat(depth, colour, interlace, false);
  if (!format || compression != 0 || filter != 0) return std::nullopt;
  const auto limit = quint32(std::max(maxSide, 0));
  if (out.width < 1 || out.height < 1 || out.width > limit || out.height > limit) return std::nullopt;
  out.format = *format;
  out.bpp = colour == 6 ? 4 : 3;
  return out;
}

// A plain text chunk kept as libpng hands it to Qt's reader: the keyword up to the first NUL
// (all of the chunk when there is none), the text after it up to any further NUL.
void keepText(QByteArrayView body, std::vector<std::pair<QString, QString>>& texts) {
  const qsizetype nul = body.indexOf('\0');
  const QByteArrayView key = nul < 0 ? body : body.first(nul);
  QByteArrayView value = nul < 0 ? QByteArrayView() : body.sliced(nul + 1);
  if (const qsizetype end = value.indexOf('\0'); end >= 0) value = value.first(end);
  if (!key.isEmpty()) texts.emplace_back(QString::fromLatin1(key), QString::fromLatin1(value));
}

// The image data, whole, into data (its size in dataBytes): the IDAT chunks, one run of them,
// up to IEND, and the plain texts. False for anything this decoder leaves to Qt's reader: a
// colour keyed out (tRNS), any other critical chunk (a palette, a second header), compressed or
// UTF-8 text, a damaged chunk.
bool gatherData(QByteArrayView file, std::vector<uchar>& data, size_t& dataBytes,
                std::vector<std::pair<QString, QString>>& texts) {
  dataBytes = 0;
  bool inData = false, dataEnded = false;
  for (qsizetype pos = 8 + 25;;) {
    const std::optional<Chunk> c = chunkAt(file, pos);
    if (!c) return false;
    pos += 12 + c->body.size();
    // A type of anything but letters is no chunk at all (libpng stops there).
    for (const char t : c->type)
      if (!((t >= 'A' && t <= 'Z') || (t >= 'a' && t <= 'z'))) return false;
    const bool critical = (uchar(c->type[0]) & 0x20) == 0;
    if (critical && !crcHolds(*c)) return false;
    if (c->type == "IDAT") {
      if (dataEnded) return false;
      inData = true;
      std::memcpy(data.data() + dataBytes, c->body.data(), size_t(c->body.size()));
      dataBytes += size_t(c->body.size());
      continue;
    }
    dataEnded = inData;
    if (c->type == "tEXt") keepText(c->body, texts);
    if (c->type == "zTXt" || c->type == "iTXt") return false;
    if (c->type == "IEND") return inData;
    if (c->type == "tRNS" || critical) return false;  // a palette suggested for an RGB picture too
  }
}

// The rows, inflated into exactly their bytes from exactly the data (bytes past the stream's
// end are Qt's to judge), and unfiltered in place.
bool inflateRows(const std::vector<uchar>& data, size_t dataBytes, std::vector<uchar>& rows, const Header& h) {
  // One inflater a worker, kept as the scratch memory is.
  thread_local const std::unique_ptr<libdeflate_decompressor, Decompressor> inflater(libdeflate_alloc_decompressor());
  size_t used = 0, got = 0;
  if (!inflater ||
      libdeflate_zlib_decompress_ex(inflater.get(), data.data(), dataBytes, rows.data(), rows.size(), &used, &got) !=
          LIBDEFLATE_SUCCESS ||
      used != dataBytes || got != rows.size())
    return false;
  const size_t n = size_t(h.width) * size_t(h.bpp);
  return h.bpp == 4 ? unfilter<4>(rows.data(), n, int(h.height)) : unfilter<3>(rows.data(), n, int(h.height));
}

// The unfiltered rows as Qt's 32-bit pixels, in memory the kernel fills at once when it can.
QImage toImage(const std::vector<uchar>& rows, const Header& h) {
  QImage image = populatedImage(int(h.width), int(h.height), h.format);
  if (image.isNull()) image = QImage(int(h.width), int(h.height), h.format);
  if (image.isNull()) return image;
  const size_t n = size_t(h.width) * size_t(h.bpp);
  for (quint32 y = 0; y < h.height; ++y) {
    const uchar* c = rows.data() + (n + 1) * y + 1;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
    if (h.bpp == 4) {
      for (quint32 x = 0; x < h.width; ++x, c += 4) out[x] = qRgba(c[0], c[1], c[2], c[3]);
    } else {
      for (quint32 x = 0; x < h.width; ++x, c += 3)
        out[x] = 0xFF000000u | (uint(c[0]) << 16) | (uint(c[1]) << 8) | c[2];
    }
  }
  return image;
}

}  // namespace

std::optional<QImage> decodeSimple(QByteArrayView file, int maxSide) {
  const std::optional<Header> h = readHeader(file, maxSide);
  if (!h) return std::nullopt;
  thread_local std::vector<uchar> keptData, keptRows;
  std::vector<uchar> ownData, ownRows;
  std::vector<uchar>& data = scratch(ownData, keptData, size_t(file.size()));
  size_t dataBytes = 0;
  std::vector<std::pair<QString, QString>> texts;
  if (!gatherData(file, data, dataBytes, texts)) return std::nullopt;
  std::vector<uchar>& rows = scratch(ownRows, keptRows, (size_t(h->width) * size_t(h->bpp) + 1) * h->height);
  if (!inflateRows(data, dataBytes, rows, *h)) return std::nullopt;
  QImage image = toImage(rows, *h);
  if (image.isNull()) return std::nullopt;
  for (const auto& [key, value] : texts) image.setText(key, value);
  return image;
}

}  // namespace daxren::png
