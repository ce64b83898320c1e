// DaxRen's PNG reader: pixel for pixel what Qt's reader gives for every kind of PNG, row filter
// and interlacing; the wanted text keys read in every form and nothing else opened; the caps
// on text; and every fault refused, whatever the bytes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/pngdecode.h"
#include "hostile_rasters.h"
#include "sample_pictures.h"

using namespace daxren;

namespace {

using test::hostile::zlibOf;

// A PNG written here byte by byte, so that the kind, each row's filter, the interlacing, the
// chunks and their order are the test's choice (Qt's writer picks its own).
struct PngSpec {
  int width = 13, height = 7;
  int colour = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  int depth = 8;
  int interlace = 0;
  std::vector<int> filters;                                       // row y of a pass uses filters[y % size]
  std::vector<std::pair<std::string, QByteArray>> before, after;  // chunks around the data
  int idatPieces = 3;                                             // the compressed data over this many IDATs
  std::function<void(QByteArray& raw)> spoilRaw;                  // bytes changed before compression
  std::function<void(QByteArray& z)> spoilCompressed;
  std::function<void(QByteArray& file)> spoilFile;
};

int channelsOf(int colour) { return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }

// A picture with detail everywhere, so that every filter changes the bytes it stores: sample c
// of pixel (x, y) at the given depth.
uint sampleAt(int x, int y, int c, int depth) {
  const uint v = uint(x * 37 + y * 91 + c * 53 + (x * y) % 17) * 2654435761u;
  return depth == 16 ? (v >> 8) & 0xFFFF : (v >> 11) & ((1u << depth) - 1);
}

void putChunk(QByteArray& out, const std::string& type, const QByteArray& body) {
  out += test::hostile::pngChunk(type.c_str(), body);
}

uchar paethOf(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uchar(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// One pass's rows, packed at the depth and filtered, appended to raw.
void appendPass(const PngSpec& s, int x0, int y0, int dx, int dy, QByteArray& raw) {
  const int ch = channelsOf(s.colour), bits = ch * s.depth, unit = std::max(1, bits / 8);
  const int w = s.width > x0 ? (s.width - x0 + dx - 1) / dx : 0, h = s.height > y0 ? (s.height - y0 + dy - 1) / dy : 0;
  if (w == 0 || h == 0) return;
  const int n = (w * bits + 7) / 8;
  std::vector<uchar> previous(size_t(n), 0);
  for (int j = 0; j < h; ++j) {
    std::vector<uchar> row(size_t(n), 0);
    for (int i = 0; i < w; ++i)
      for (int c = 0; c < ch; ++c) {
        const uint v = sampleAt(x0 + i * dx, y0 + j * dy, c, s.depth);
        if (s.depth == 16) {
          row[size_t((i * ch + c) * 2)] = uchar(v >> 8);
          row[size_t((i * ch + c) * 2 + 1)] = uchar(v);
        } else if (s.depth == 8) {
          row[size_t(i * ch + c)] = uchar(v);
        } else {
          const int bit = i * s.depth;
          row[size_t(bit / 8)] |= uchar(v << (8 - s.depth - bit % 8));
        }
      }
    const int f = s.filters.empty() ? 0 : s.filters[size_t(j) % s.filters.size()];
    raw.append(char(f));
    for (int k = 0; k < n; ++k) {
      const int a = k >= unit ? row[size_t(k - unit)] : 0, b = previous[size_t(k)];
      const int d = k >= unit ? previous[size_t(k - unit)] : 0;
      const int predicted = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? paethOf(a, b, d) : 0;
      raw.append(char(uchar(row[size_t(k)] - predicted)));
    }
    previous = row;
  }
}

QByteArray makePng(const PngSpec& s) {
  QByteArray raw;
  if (s.interlace == 0) {
    appendPass(s, 0, 0, 1, 1, raw);
  } else {
    for (const auto& [x0, y0, dx, dy] : std::vector<std::array<int, 4>>{
             {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}})
      appendPass(s, x0, y0, dx, dy, raw);
  }
  if (s.spoilRaw) s.spoilRaw(raw);
  QByteArray z = zlibOf(raw);
  if (s.spoilCompressed) s.spoilCompressed(z);

  QByteArray file("\x89PNG\r\n\x1a\n", 8);
  QByteArray ihdr(13, '\0');
  qToBigEndian<quint32>(quint32(s.width), reinterpret_cast<uchar*>(ihdr.data()));
  qToBigEndian<quint32>(quint32(s.height), reinterpret_cast<uchar*>(ihdr.data()) + 4);
  ihdr[8] = char(s.depth);
  ihdr[9] = char(s.colour);
  ihdr[12] = char(s.interlace);
  putChunk(file, "IHDR", ihdr);
  for (const auto& [type, body] : s.before) putChunk(file, type, body);
  const qsizetype piece = (z.size() + s.idatPieces - 1) / s.idatPieces;
  for (qsizetype at = 0; at < z.size(); at += piece) putChunk(file, "IDAT", z.mid(at, piece));
  for (const auto& [type, body] : s.after) putChunk(file, type, body);
  putChunk(file, "IEND", {});
  if (s.spoilFile) s.spoilFile(file);
  return file;
}

// A palette of as many entries as the depth names, every one different.
QByteArray bytesOf(std::initializer_list<int> values) {
  QByteArray out;
  for (const int v : values) out += char(v);
  return out;
}

QByteArray paletteFor(int depth) {
  QByteArray p;
  for (int i = 0; i < (1 << depth); ++i) p += bytesOf({i * 7, 255 - i, i * 31});
  return p;
}

std::optional<QImage> qtReads(const QByteArray& file) {
  QByteArray copy = file;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  QImage image;
  if (!reader.read(&image)) return std::nullopt;
  return image;
}

QImage ours(const QByteArray& file, int maxSide = 256) { return png::decode(file, png::walk(file, maxSide)); }

// Two pictures alike as straight ARGB; a pixel fully transparent counts by its alpha alone.
bool sameArgb(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
  for (int j = 0; j < x.height(); ++j)
    for (int i = 0; i < x.width(); ++i) {
      const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
      if (p != q && !(qAlpha(p) == 0 && qAlpha(q) == 0)) return false;
    }
  return true;
}

}  // namespace

TEST(PngDecode, EveryKindGivesQtsPixels) {
  struct Kind {
    int colour, depth;
  };
  const std::vector<Kind> kinds = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                   {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  for (const Kind& k : kinds)
    for (const int interlace : {0, 1})
      for (const bool transparency : {false, true}) {
        if (transparency && (k.colour & 4)) continue;  // alpha pictures have no tRNS
        PngSpec spec;
        spec.width = 19;
        spec.height = 11;
        spec.colour = k.colour;
        spec.depth = k.depth;
        spec.interlace = interlace;
        spec.filters = {0, 1, 2, 3, 4};
        if (k.colour == 3) spec.before.emplace_back("PLTE", paletteFor(k.depth));
        if (transparency) {
          // A grey or a colour keyed out that the picture holds, or an alpha per palette entry.
          const uint g = sampleAt(3, 2, 0, k.depth);
          QByteArray key;
          if (k.colour == 0) key = bytesOf({int(g >> 8), int(g & 0xFF)});
          if (k.colour == 2)
            for (int c = 0; c < 3; ++c) {
              const uint v = sampleAt(3, 2, c, k.depth);
              key += bytesOf({int(v >> 8), int(v & 0xFF)});
            }
          if (k.colour == 3)
            for (int i = 0; i < std::min(1 << k.depth, 9); ++i) key += char(i * 29);
          spec.before.emplace_back("tRNS", key);
        }
        const std::string name = "colour " + std::to_string(k.colour) + ", " + std::to_string(k.depth) + " bits" +
                                 (interlace ? ", interlaced" : "") + (transparency ? ", tRNS" : "");
        const QByteArray file = makePng(spec);
        std::optional<QImage> qt = qtReads(file);
        ASSERT_TRUE(qt) << name;
        const QImage image = ours(file);
        ASSERT_FALSE(image.isNull()) << name;
        if (k.colour == 2 && k.depth == 16 && transparency) {
          // Qt's reader garbles this kind (its rows come a byte out of place, with alpha of its
          // own making): the expected pixels are the samples made 8 bits as Qt makes them for
          // the same picture without the key, and the key's pixel transparent.
          spec.before.clear();
          qt = qtReads(makePng(spec));
          ASSERT_TRUE(qt) << name;
          *qt = qt->convertToFormat(QImage::Format_ARGB32);
          qt->setPixel(3, 2, 0);
        }
        EXPECT_TRUE(sameArgb(image, *qt)) << name;
        EXPECT_EQ(image.hasAlphaChannel(), transparency || (k.colour & 4) != 0) << name;
        EXPECT_TRUE(image.textKeys().isEmpty()) << name;
      }
}

TEST(PngDecode, QtsOwnFilesDecodeAlike) {
  // As Qt's writer (another program's thumbnails) stores them: adaptive filters, one IDAT,
  // and a picture of every size a pass can leave empty.
  for (const QSize size : {QSize(256, 171), QSize(1, 1), QSize(2, 9), QSize(9, 2)}) {
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        picture.setPixel(x, y, qRgb(int(sampleAt(x, y, 0, 8)), int(sampleAt(x, y, 1, 8)), x ^ y));
    for (const QImage& image :
         {picture, picture.convertToFormat(QImage::Format_ARGB32), picture.convertToFormat(QImage::Format_Grayscale8),
          picture.convertToFormat(QImage::Format_Indexed8)}) {
      const QByteArray file = test::samples::encode(image, "png");
      ASSERT_FALSE(file.isEmpty());
      const QImage decoded = ours(file);
      ASSERT_FALSE(decoded.isNull()) << size.width() << "x" << size.height() << " format " << int(image.format());
      EXPECT_TRUE(sameArgb(decoded, *qtReads(file))) << size.width() << "x" << size.height();
    }
  }
}

TEST(PngDecode, WantedKeysAreReadInEveryFormAndNoOtherTextIsOpened) {
  const QByteArray uri = "file:///p/" + QByteArray(3000, 'a') + ".jpg";
  const auto z = [](const QByteArray& head, const QByteArray& text) { return head + zlibOf(text); };
  PngSpec spec;
  spec.before = {{"tEXt", "Thumb::MTime" + QByteArray(1, '\0') + "123"},
                 {"zTXt", z(QByteArray("Thumb::URI\0\0", 12), uri)},
                 {"tEXt", QByteArray("Software\0Other", 14)},
                 // An unwanted key's bomb: 8 MB of text in a few KB, never inflated.
                 {"zTXt", z(QByteArray("Comment\0\0", 9), QByteArray(8 << 20, 'x'))}};
  spec.after = {{"iTXt", QByteArray("Thumb::Size\0\0\0\0\0", 16) + "42"},
                {"iTXt", QByteArray("Thumb::Size\0\1\0en\0\0", 18) + zlibOf("42")}};
  const QByteArray file = makePng(spec);
  QElapsedTimer clock;
  clock.start();
  const png::Walk w = png::walk(file, 256, {"Thumb::URI", "Thumb::MTime", "Thumb::Size"});
  EXPECT_LT(clock.elapsed(), 50);
  ASSERT_TRUE(w.ok());
  ASSERT_EQ(w.texts.size(), 4u);
  EXPECT_EQ(w.texts[0].key, 1);
  EXPECT_EQ(w.texts[0].value, "123");
  EXPECT_EQ(w.texts[1].key, 0);
  EXPECT_EQ(w.texts[1].value, uri);
  EXPECT_EQ(w.texts[2].value, "42");
  EXPECT_EQ(w.texts[3].value, "42");
  // Each text's chunk lies where the walk says: its length field names its type.
  for (const png::Text& t : w.texts) {
    const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(file.constData()) + t.chunkAt);
    EXPECT_EQ(t.chunkBytes, 12 + qsizetype(length));
    const QByteArray type = file.mid(t.chunkAt + 4, 4);
    EXPECT_TRUE(type == "tEXt" || type == "zTXt" || type == "iTXt") << type.toStdString();
  }
  EXPECT_EQ(w.end, file.size());
  EXPECT_TRUE(ours(file).textKeys().isEmpty());
}

TEST(PngDecode, TextPastTheCapsRefusesTheFile) {
  const std::vector<std::string_view> keys = {"Thumb::URI"};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, QByteArray>> chunks;
    png::Fault fault;
  };
  const auto many = [](int count, const QByteArray& body) {
    return std::vector<std::pair<std::string, QByteArray>>(size_t(count), {"tEXt", body});
  };
  const QByteArray big = QByteArray("Comment\0", 8) + QByteArray(60 << 10, 'x');
  const std::vector<Case> cases = {
      {"64 empty text chunks", many(png::kMaxTextChunks, QByteArray("a\0", 2)), png::Fault::None},
      {"65 empty text chunks", many(png::kMaxTextChunks + 1, QByteArray("a\0", 2)), png::Fault::TextCap},
      {"five texts of 60 KB", many(5, big), png::Fault::TextCap},
      {"a wanted value of 17 KB, stored",
       {{"tEXt", QByteArray("Thumb::URI\0", 11) + QByteArray(17 << 10, 'u')}},
       png::Fault::TextCap},
      {"a wanted value inflating to 17 KB",
       {{"zTXt", QByteArray("Thumb::URI\0\0", 12) + zlibOf(QByteArray(17 << 10, 'u'))}},
       png::Fault::TextCap},
      {"a wanted value inflating to 8 MB",
       {{"iTXt", QByteArray("Thumb::URI\0\1\0\0\0", 15) + zlibOf(QByteArray(8 << 20, 'u'))}},
       png::Fault::TextCap},
      {"a wanted value of damaged zlib data", {{"zTXt", QByteArray("Thumb::URI\0\0xyz", 15)}}, png::Fault::Damaged},
      {"a wanted text without its value's separator",
       {{"iTXt", QByteArray("Thumb::URI\0\0\0en", 15)}},
       png::Fault::Damaged},
  };
  for (const Case& c : cases) {
    PngSpec spec;
    spec.before = c.chunks;
    const QByteArray file = makePng(spec);
    QElapsedTimer clock;
    clock.start();
    const png::Walk w = png::walk(file, 256, keys);
    EXPECT_EQ(int(w.fault), int(c.fault)) << c.name;
    EXPECT_LT(clock.elapsed(), 100) << c.name;
    if (!w.ok()) {
      EXPECT_TRUE(w.texts.empty()) << c.name;
      EXPECT_TRUE(png::decode(file, w).isNull()) << c.name;
    }
  }
}

TEST(PngDecode, FaultsAreRefused) {
  const auto flipByteAt = [](qsizetype at) { return [at](QByteArray& f) { f[at] = char(f[at] ^ 0x40); }; };
  const auto chunkBefore = [](std::string type, QByteArray body) {
    return [type = std::move(type), body = std::move(body)](PngSpec& s) { s.before = {{type, body}}; };
  };
  struct Case {
    const char* name;
    std::function<void(PngSpec&)> make;
    png::Fault walked;  // what the walk finds; None: the decode is what fails
  };
  using F = png::Fault;
  const std::vector<Case> cases = {
      {"not a PNG", [](PngSpec& s) { s.spoilFile = [](QByteArray& f) { f[1] = 'Q'; }; }, F::NotPng},
      {"a depth the kind has not", [](PngSpec& s) { s.depth = 4; }, F::Damaged},
      {"a colour kind past 6", [](PngSpec& s) { s.colour = 7; }, F::Damaged},
      {"an interlace method past 1", [](PngSpec& s) { s.interlace = 2; }, F::Damaged},
      {"no width", [](PngSpec& s) { s.width = 0; }, F::Damaged},
      {"wider than allowed", [](PngSpec& s) { s.width = 300; }, F::TooLarge},
      {"a header's CRC wrong", [&](PngSpec& s) { s.spoilFile = flipByteAt(8 + 8 + 13); }, F::Damaged},
      {"an IDAT's CRC wrong (its data intact)",
       [](PngSpec& s) {
         s.spoilFile = [](QByteArray& f) {
           const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(f.constData()) + 33);
           f[33 + 8 + qsizetype(length)] = char(f[33 + 8 + qsizetype(length)] ^ 0x40);
         };
       },
       F::Damaged},
      {"an unknown critical chunk", chunkBefore("ABCD", QByteArray(4, 'x')), F::Damaged},
      {"a chunk type not of letters", chunkBefore("pH\xff\xff", QByteArray(9, '\0')), F::Damaged},
      {"a palette picture without its palette", [](PngSpec& s) { s.colour = 3; }, F::Damaged},
      {"a palette in a grey picture",
       [](PngSpec& s) {
         s.colour = 0, s.before = {{"PLTE", paletteFor(1)}};
       },
       F::Damaged},
      {"a palette of 257 entries",
       [](PngSpec& s) {
         s.colour = 3, s.before = {{"PLTE", paletteFor(8) + "abc"}};
       },
       F::Damaged},
      {"IDAT chunks with another between",
       [](PngSpec& s) {
         s.after = {{"tEXt", "a\0b"}, {"IDAT", ""}};
       },
       F::Damaged},
      {"no IEND", [](PngSpec& s) { s.spoilFile = [](QByteArray& f) { f.chop(12); }; }, F::Damaged},
      {"truncated inside the data", [](PngSpec& s) { s.spoilFile = [](QByteArray& f) { f.truncate(f.size() - 40); }; },
       F::Damaged},
      {"a filter type past 4", [](PngSpec& s) { s.spoilRaw = [](QByteArray& r) { r[0] = 5; }; }, F::None},
      {"data short", [](PngSpec& s) { s.spoilRaw = [](QByteArray& r) { r.chop(5); }; }, F::None},
      {"data long", [](PngSpec& s) { s.spoilRaw = [](QByteArray& r) { r.append(9, '\0'); }; }, F::None},
      {"damaged zlib data", [](PngSpec& s) { s.spoilCompressed = [](QByteArray& z) { z[5] = char(z[5] ^ 0x55); }; },
       F::None},
  };
  for (const Case& c : cases) {
    PngSpec spec;
    spec.filters = {4, 1};
    c.make(spec);
    const QByteArray file = makePng(spec);
    const png::Walk w = png::walk(file, 256);
    EXPECT_EQ(int(w.fault), int(c.walked)) << c.name;
    EXPECT_TRUE(png::decode(file, w).isNull()) << c.name;
  }
  // What libpng lets pass, so do we: bytes after the compressed stream, a suggested palette.
  for (const auto& make : std::vector<std::function<void(PngSpec&)>>{
           [](PngSpec& s) { s.spoilCompressed = [](QByteArray& z) { z.append("\0\0\0\0", 4); }; },
           chunkBefore("PLTE", QByteArray(6, 'x'))}) {
    PngSpec spec;
    make(spec);
    const QByteArray file = makePng(spec);
    EXPECT_TRUE(sameArgb(ours(file), *qtReads(file)));
  }
  // A length that runs past the file's end, at every chunk, and every cut: nothing, and no
  // read past the bytes.
  const QByteArray good = makePng(PngSpec{});
  for (qsizetype at = 8; at + 8 <= good.size();) {
    const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(good.constData()) + at);
    QByteArray bad = good;
    qToBigEndian<quint32>(0x7FFFFFF0u, reinterpret_cast<uchar*>(bad.data()) + at);
    EXPECT_FALSE(png::walk(bad, 256).ok()) << "length at " << at;
    at += 12 + qsizetype(length);
  }
  for (qsizetype keep = 0; keep < good.size(); keep += 7) {
    const QByteArrayView cut(good.constData(), keep);
    EXPECT_TRUE(png::decode(cut, png::walk(cut, 256)).isNull()) << "first " << keep << " bytes";
  }
}

TEST(PngDecode, ChecksEndTheDecode) {
  PngSpec spec;
  spec.width = spec.height = 200;
  const QByteArray file = makePng(spec);
  const png::Walk w = png::walk(file, 256);
  ASSERT_TRUE(w.ok());
  EXPECT_GE(png::heldBytes(w), qint64(200) * 200 * 4 + 200 * (200 * 3 + 1));
  int calls = 0;
  EXPECT_FALSE(png::decode(file, w, [&calls] { ++calls; }).isNull());
  EXPECT_GT(calls, 4);  // between the steps and every few rows
  calls = 0;
  EXPECT_THROW(png::decode(file, w,
                           [&calls] {
                             if (++calls == 3) throw std::runtime_error("cancelled");
                           }),
               std::runtime_error);
}

TEST(PngDecode, PopulatedImagesAreOrdinaryImages) {
  QImage image = png::populatedImage(300, 2, QImage::Format_ARGB32);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(300, 2));
  EXPECT_EQ(image.bytesPerLine(), 1200);
  image.fill(qRgba(1, 2, 3, 4));
  const QImage copy = image;  // shared, then detached on write, then both released
  image.setPixel(0, 0, qRgba(9, 9, 9, 9));
  EXPECT_EQ(copy.pixel(0, 0), qRgba(1, 2, 3, 4));
  EXPECT_TRUE(png::populatedImage(0, 5, QImage::Format_RGB32).isNull());
}
