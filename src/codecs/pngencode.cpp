#include "codecs/pngencode.h"

#include <libdeflate.h>

#include <QtEndian>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "codecs/pngdecode.h"

namespace daxren::png {

namespace {

// libdeflate's level 6: a level above it makes the files no smaller, level 12 about 3 % smaller
// at twice the time; level 1 some 6 % larger.
constexpr int kLevel = 6;

struct Compressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The row under filter f (1 Sub, 2 Up, 3 Average, 4 Paeth; 0 None is the row itself), and the
// sum of its bytes taken as signed: libpng's measure of which filter deflates best. One loop a
// filter, so that the compiler can vectorise the simple ones.
template <int Bpp, typename Predict>
unsigned filteredBy(const uchar* row, const uchar* above, int n, uchar* out, Predict predict) {
  unsigned sum = 0;
  for (int i = 0; i < n; ++i) {
    const int a = i >= Bpp ? row[i - Bpp] : 0, c = i >= Bpp ? above[i - Bpp] : 0;
    const auto v = uchar(row[i] - predict(a, int(above[i]), c));
    out[i] = v;
    sum += v < 128 ? v : 256u - v;
  }
  return sum;
}

template <int Bpp>
unsigned filtered(int f, const uchar* row, const uchar* above, int n, uchar* out) {
  switch (f) {
    case 1: return filteredBy<Bpp>(row, above, n, out, [](int a, int, int) { return a; });
    case 2: return filteredBy<Bpp>(row, above, n, out, [](int, int b, int) { return b; });
    case 3: return filteredBy<Bpp>(row, above, n, out, [](int a, int b, int) { return (a + b) / 2; });
    case 4: return filteredBy<Bpp>(row, above, n, out, [](int a, int b, int c) { return int(paeth(a, b, c)); });
    default: return filteredBy<Bpp>(row, above, n, out, [](int, int, int) { return 0; });
  }
}

// The rows as the image data holds them before deflating: a filter byte, then the filtered row.
template <int Bpp>
std::vector<uchar> filteredRows(const QImage& image) {
  const int n = image.width() * Bpp;
  std::vector<uchar> rows(size_t(n + 1) * size_t(image.height()));
  const std::vector<uchar> zero(size_t(n), 0);
  std::vector<uchar> candidate(static_cast<size_t>(n));
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    const uchar* above = y > 0 ? image.constScanLine(y - 1) : zero.data();
    uchar* out = rows.data() + size_t(n + 1) * size_t(y);
    unsigned best = filtered<Bpp>(0, row, above, n, out + 1);
    out[0] = 0;
    for (int f = 1; f <= 4; ++f) {
      const unsigned sum = filtered<Bpp>(f, row, above, n, candidate.data());
      if (sum < best) {
        best = sum;
        out[0] = uchar(f);
        std::copy(candidate.begin(), candidate.end(), out + 1);
      }
    }
  }
  return rows;
}

}  // namespace

void appendChunk(QByteArray& out, QByteArrayView type, QByteArrayView body) {
  uchar word[4];
  qToBigEndian<quint32>(quint32(body.size()), word);
  out.append(reinterpret_cast<const char*>(word), 4);
  const qsizetype typed = out.size();
  out.append(type.first(4));
  out.append(body);
  qToBigEndian<quint32>(quint32(libdeflate_crc32(0, out.constData() + typed, size_t(body.size()) + 4)), word);
  out.append(reinterpret_cast<const char*>(word), 4);
}

QByteArray encode(const QImage& image) {
  if (image.isNull()) return {};
  const bool alpha = image.hasAlphaChannel();
  const QImage pixels = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  if (pixels.isNull()) return {};
  const std::vector<uchar> rows = alpha ? filteredRows<4>(pixels) : filteredRows<3>(pixels);

  thread_local const std::unique_ptr<libdeflate_compressor, Compressor> deflater(libdeflate_alloc_compressor(kLevel));
  if (!deflater) return {};
  std::vector<uchar> data(libdeflate_zlib_compress_bound(deflater.get(), rows.size()));
  const size_t dataBytes = libdeflate_zlib_compress(deflater.get(), rows.data(), rows.size(), data.data(), data.size());
  if (dataBytes == 0) return {};

  std::array<uchar, 13> header{};
  qToBigEndian<quint32>(quint32(pixels.width()), header.data());
  qToBigEndian<quint32>(quint32(pixels.height()), header.data() + 4);
  header[8] = 8;              // bits a sample
  header[9] = alpha ? 6 : 2;  // RGBA or RGB; compression, filter method and interlace all 0
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  png.reserve(8 + 25 + 12 + qsizetype(dataBytes) + 12);
  appendChunk(png, "IHDR", QByteArrayView(header.data(), qsizetype(header.size())));
  appendChunk(png, "IDAT", QByteArrayView(data.data(), qsizetype(dataBytes)));
  appendChunk(png, "IEND", {});
  return png;
}

}  // namespace daxren::png
