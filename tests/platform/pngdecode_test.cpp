// The one-pass decoder of cached thumbnails: pixel for pixel what Qt's reader gives for every
// row filter and both colour kinds it takes, and nothing (Qt's reader decides) for every other
// kind of PNG and every fault, whatever the bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/pngdecode.h"
#include "sample_pictures.h"

using namespace daxren;

namespace {

// A PNG written here byte by byte, so that each row's filter, the chunks and their order are
// the test's choice (Qt's writer picks filters of its own).
struct PngSpec {
  int width = 13, height = 7;
  int colour = 2;  // 2 RGB, 6 RGBA
  int depth = 8;
  int interlace = 0;
  // Filters repeat down the picture: with {4, 1}, rows 0, 2, 4 and 6 use filter 4 and the rest use
  // filter 1.
  std::vector<int> filters;                                       // one a row; row y uses filters[y % size], else 0
  std::vector<std::pair<std::string, QByteArray>> before, after;  // chunks around the data
  int idatPieces = 3;                                             // the compressed data split over this many IDATs
  // The three hooks act at successive stages. After spoilRaw, the zlib checksum and chunk CRCs are
  // computed over the changed bytes and still match; after spoilCompressed, the chunk CRCs still
  // match; spoilFile comes last, and nothing is computed again after it.
  std::function<void(QByteArray& raw)> spoilRaw;                  // bytes changed before compression
  std::function<void(QByteArray& z)> spoilCompressed;
  std::function<void(QByteArray& file)> spoilFile;
};

// The length counts the body alone, while the CRC covers the type and the body. A chunk therefore
// takes 12 bytes more than its body, which the offsets used further down rely on.
void putChunk(QByteArray& out, const std::string& type, const QByteArray& body) {
  uchar len[4];
  qToBigEndian<quint32>(quint32(body.size()), len);
  out.append(reinterpret_cast<const char*>(len), 4);
  QByteArray typed = QByteArray::fromStdString(type) + body;
  out.append(typed);
  uchar crc[4];
  qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))), crc);
  out.append(reinterpret_cast<const char*>(crc), 4);
}

// A picture with detail everywhere, so that every filter changes the bytes it stores.
uchar sample(int x, int y, int c) { return uchar((x * 37 + y * 91 + c * 53 + (x * y) % 17) & 0xFF); }

// Picks whichever of left, above and upper left is nearest to a + b - c. Ties go to a, then b, and
// that order is part of the format: with 10, 20 and 12 the estimate is 18, so 20 is chosen.
uchar paethOf(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uchar(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

QByteArray makePng(const PngSpec& s) {
  const int bpp = (s.colour == 6 ? 4 : 3) * (s.depth / 8);
  // Bytes of pixels in a row, without the filter byte: 13 RGB pixels take 39, so each row of raw
  // takes 40.
  const int n = s.width * bpp;
  std::vector<std::vector<uchar>> pixels(size_t(s.height), std::vector<uchar>(size_t(n)));
  for (int y = 0; y < s.height; ++y)
    for (int k = 0; k < n; ++k) pixels[size_t(y)][size_t(k)] = sample(k / bpp, y, k % bpp);
  QByteArray raw;
  for (int y = 0; y < s.height; ++y) {
    const int f = s.filters.empty() ? 0 : s.filters[size_t(y) % s.filters.size()];
    raw.append(char(f));
    const auto& c = pixels[size_t(y)];
    const std::vector<uchar> zero(size_t(n), 0);
    const auto& up = y > 0 ? pixels[size_t(y) - 1] : zero;
    for (int k = 0; k < n; ++k) {
      // Neighbours come from the unfiltered pixels, since a decoder has those at hand when it
      // undoes the filter. Outside the picture they count as zero: a and d in the first pixel of a
      // row, b and d in the first row.
      const int a = k >= bpp ? c[size_t(k - bpp)] : 0, b = up[size_t(k)], d = k >= bpp ? up[size_t(k - bpp)] : 0;
      int predicted = 0;
      if (f == 1) predicted = a;
      if (f == 2) predicted = b;
      // The sum is formed as an int and only then halved, rounding down: 200 and 101 give 150,
      // where a sum kept in a byte would wrap.
      if (f == 3) predicted = (a + b) / 2;
      if (f == 4) predicted = paethOf(a, b, d);
      // The difference wraps modulo 256: 5 less a prediction of 10 is stored as 251, and adding 10
      // back gives 5 again.
      raw.append(char(uchar(c[size_t(k)] - predicted)));
    }
  }
  if (s.spoilRaw) s.spoilRaw(raw);
  // On input, size is the room available, the worst case for this many bytes; compress2 replaces
  // it with the length used, and z is cut to that.
  uLongf size = compressBound(uLong(raw.size()));
  QByteArray z(int(size), Qt::Uninitialized);
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
            uLong(raw.size()), 9);
  z.truncate(int(size));
  if (s.spoilCompressed) s.spoilCompressed(z);

  QByteArray file("\x89PNG\r\n\x1a\n", 8);
  // Bytes 10 and 11, the compression and filter methods, stay 0, the one value the format defines
  // for each.
  QByteArray ihdr(13, '\0');
  qToBigEndian<quint32>(quint32(s.width), reinterpret_cast<uchar*>(ihdr.data()));
  qToBigEndian<quint32>(quint32(s.height), reinterpret_cast<uchar*>(ihdr.data()) + 4);
  ihdr[8] = char(s.depth);
  ihdr[9] = char(s.colour);
  ihdr[12] = char(s.interlace);
  putChunk(file, "IHDR", ihdr);
  for (const auto& [type, body] : s.before) putChunk(file, type, body);
  // Rounded up so that the pieces never exceed idatPieces: 10 bytes in 3 pieces are cut as 4, 4
  // and 2. The cuts ignore row borders, so the decoder has to carry its inflate state from one
  // chunk to the next.
  const qsizetype piece = (z.size() + s.idatPieces - 1) / s.idatPieces;
  for (qsizetype at = 0; at < z.size(); at += piece) putChunk(file, "IDAT", z.mid(at, piece));
  for (const auto& [type, body] : s.after) putChunk(file, type, body);
  putChunk(file, "IEND", {});
  if (s.spoilFile) s.spoilFile(file);
  return file;
}

// A case that puts one chunk before the image data.
std::function<void(PngSpec&)> chunkBefore(std::string type, QByteArray body) {
  return [type = std::move(type), body = std::move(body)](PngSpec& s) { s.before = {{type, body}}; };
}

std::optional<QImage> qtReads(const QByteArray& file) {
  // QBuffer takes a pointer to a QByteArray it could modify, so the const input is copied first.
  QByteArray copy = file;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  QImage image;
  if (!reader.read(&image)) return std::nullopt;
  return image;
}

}  // namespace

TEST(PngDecode, EveryFilterGivesQtsPixels) {
  struct Case {
    const char* name;
    int colour;
    std::vector<int> filters;
  };
  const std::vector<Case> cases = {
      {"RGB, none", 2, {0}},     {"RGB, sub", 2, {1}},    {"RGB, up", 2, {2}},
      {"RGB, average", 2, {3}},  {"RGB, paeth", 2, {4}},  {"RGB, each in turn", 2, {0, 1, 2, 3, 4}},
      {"RGBA, none", 6, {0}},    {"RGBA, sub", 6, {1}},   {"RGBA, up", 6, {2}},
      {"RGBA, average", 6, {3}}, {"RGBA, paeth", 6, {4}}, {"RGBA, each in turn", 6, {4, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    PngSpec spec;
    spec.colour = c.colour;
    spec.filters = c.filters;
    // Text before and after the data, as the cache's keys and other programs' notes lie.
    spec.before = {{"tEXt", QByteArray("Thumb::URI\0file:///p/a%20b.jpg", 31)},
                   {"tEXt", QByteArray("Software\0Other", 14)},
                   {"tEXt", "Title"}};
    // The last byte is 0xE9, a Latin-1 letter that is not valid UTF-8 by itself, so text read in
    // the wrong encoding would differ from Qt's.
    spec.after = {{"tEXt", QByteArray("Comment\0caf\xe9", 12)}};
    const QByteArray file = makePng(spec);
    const std::optional<QImage> qt = qtReads(file);
    ASSERT_TRUE(qt) << c.name;
    // 256 is the largest side accepted; a width of 300 is refused under the same limit in a later
    // test.
    const std::optional<QImage> ours = png::decodeSimple(file, 256);
    ASSERT_TRUE(ours) << c.name;
    EXPECT_EQ(ours->format(), qt->format()) << c.name;
    EXPECT_EQ(*ours, *qt) << c.name;
    // Comparing two images does not look at their text, so the keys and their values are compared
    // separately.
    EXPECT_EQ(ours->textKeys(), qt->textKeys()) << c.name;
    for (const QString& key : qt->textKeys())
      EXPECT_EQ(ours->text(key), qt->text(key)) << c.name << " " << key.toStdString();
  }
}

TEST(PngDecode, QtsOwnThumbnailsDecodeAlike) {
  // A thumbnail as Qt's writer (and so the cache's) stores it: adaptive filters, one IDAT.
  QImage picture(256, 171, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(sample(x, y, 0), sample(x, y, 1), x ^ y));
  // The first image is written as RGB and the second, having an alpha channel, as RGBA, which
  // covers both colour kinds.
  for (const QImage& image : {picture, picture.convertToFormat(QImage::Format_ARGB32)}) {
    const QByteArray file = test::samples::encode(image, "png");
    ASSERT_FALSE(file.isEmpty());
    const std::optional<QImage> ours = png::decodeSimple(file, 256);
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, *qtReads(file));
  }
}

TEST(PngDecode, OtherKindsAndFaultsAreLeftToQt) {
  // Flips one bit of the finished file. Offset 8 + 8 + 13 is the first CRC byte of IHDR: past the
  // signature, the chunk's length and type, and its 13-byte body.
  const auto flipByteAt = [](qsizetype at) { return [at](QByteArray& f) { f[at] = char(f[at] ^ 0x40); }; };
  struct Case {
    const char* name;
    std::function<void(PngSpec&)> make;
  };
  const std::vector<Case> cases = {
      {"16 bits a sample", [](PngSpec& s) { s.depth = 16; }},
      {"grey", [](PngSpec& s) { s.colour = 0; }},
      {"interlaced", [](PngSpec& s) { s.interlace = 1; }},
      {"a colour keyed out (tRNS)", chunkBefore("tRNS", QByteArray(6, '\0'))},
      {"an unknown critical chunk", chunkBefore("ABCD", QByteArray(4, 'x'))},
      {"compressed text", chunkBefore("zTXt", QByteArray("Comment\0\0x", 10))},
      {"international text", chunkBefore("iTXt", QByteArray("Comment\0\0\0\0\0x", 13))},
      {"a suggested palette", chunkBefore("PLTE", QByteArray(6, 'x'))},
      {"a chunk type not of letters", chunkBefore("pH\xff\xff", QByteArray(9, '\0'))},
      {"bytes past the compressed stream",
       [](PngSpec& s) { s.spoilCompressed = [](QByteArray& z) { z.append("\0\0\0\0", 4); }; }},
      {"IDAT chunks with another between",
       [](PngSpec& s) {
         // The second IDAT is empty, so the compressed data is complete without it and only the
         // order of the chunks is wrong.
         s.after = {{"tEXt", "a\0b"}, {"IDAT", ""}};
       }},
      {"wider than the folder allows", [](PngSpec& s) { s.width = 300; }},
      {"a filter type past 4", [](PngSpec& s) { s.spoilRaw = [](QByteArray& r) { r[0] = 5; }; }},
      {"a header's CRC wrong", [&](PngSpec& s) { s.spoilFile = flipByteAt(8 + 8 + 13); }},
      {"an IDAT's CRC wrong (its data intact)",
       [](PngSpec& s) {
         s.spoilFile = [](QByteArray& f) {
           // The first IDAT starts at 33, after the 8-byte signature and the 25 bytes of IHDR. Its
           // CRC lies 8 + length further on; with the data untouched, only checking that CRC can
           // reveal the fault.
           const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(f.constData()) + 33);
           f[33 + 8 + qsizetype(length)] = char(f[33 + 8 + qsizetype(length)] ^ 0x40);
         };
       }},
      {"data short", [](PngSpec& s) { s.spoilRaw = [](QByteArray& r) { r.chop(5); }; }},
      {"data long", [](PngSpec& s) { s.spoilRaw = [](QByteArray& r) { r.append(9, '\0'); }; }},
      {"truncated inside the data", [](PngSpec& s) { s.spoilFile = [](QByteArray& f) { f.truncate(f.size() - 40); }; }},
      {"no IEND", [](PngSpec& s) { s.spoilFile = [](QByteArray& f) { f.chop(12); }; }},
      {"not a PNG", [](PngSpec& s) { s.spoilFile = [](QByteArray& f) { f[1] = 'Q'; }; }},
  };
  for (const Case& c : cases) {
    PngSpec spec;
    spec.filters = {4, 1};
    // Runs after the defaults are set, so a case changes only what it names and the rest stays a
    // PNG the decoder would accept.
    c.make(spec);
    const QByteArray file = makePng(spec);
    EXPECT_FALSE(png::decodeSimple(file, 256)) << c.name;
  }
  // A length that runs past the file's end, at every chunk: nothing, and no read past the bytes.
  const QByteArray good = makePng(PngSpec{});
  for (qsizetype at = 8; at + 8 <= good.size();) {
    // Taken from the good file, so the walk still finds the next chunk after this one's length is
    // spoilt in the copy. IEND is reached too, as its 12 bytes satisfy the loop's condition.
    const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(good.constData()) + at);
    QByteArray bad = good;
    // Positive as a signed 32-bit number, yet adding the offset and the chunk's 12 bytes passes
    // the 32-bit limit: 8 + 12 + 0x7FFFFFF0 is 0x80000004. A bounds check in 32-bit signed
    // arithmetic could wrap and let it through.
    qToBigEndian<quint32>(0x7FFFFFF0u, reinterpret_cast<uchar*>(bad.data()) + at);
    EXPECT_FALSE(png::decodeSimple(bad, 256)) << "length at " << at;
    at += 12 + qsizetype(length);
  }
  // Prefixes of 0, 7, 14 bytes and so on end inside the signature, lengths, data and CRCs; the
  // view's size alone tells the decoder where to stop.
  for (qsizetype keep = 0; keep < good.size(); keep += 7)
    EXPECT_FALSE(png::decodeSimple(QByteArrayView(good.constData(), keep), 256)) << "first " << keep << " bytes";
}

TEST(PngDecode, PopulatedImagesAreOrdinaryImages) {
  QImage image = png::populatedImage(300, 2, QImage::Format_ARGB32);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(300, 2));
  // 300 pixels of 4 bytes with no padding between rows.
  EXPECT_EQ(image.bytesPerLine(), 1200);
  image.fill(qRgba(1, 2, 3, 4));
  const QImage copy = image;  // shared, then detached on write, then both released
  // The write must give image its own pixels first, leaving the old colour in copy.
  image.setPixel(0, 0, qRgba(9, 9, 9, 9));
  EXPECT_EQ(copy.pixel(0, 0), qRgba(1, 2, 3, 4));
  // A width of zero gives a null image, which callers can test for.
  EXPECT_TRUE(png::populatedImage(0, 5, QImage::Format_RGB32).isNull());
}
