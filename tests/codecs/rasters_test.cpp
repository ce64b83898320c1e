// DaxRen's own decoders for bitmaps, GIFs and icons: pixel for pixel what Qt's readers make of
// real files, thumbnails made while the rows come, and the checks between rows.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "codecs/bmpdecode.h"
#include "codecs/decodecontrol.h"
#include "codecs/gifdecode.h"
#include "codecs/icodecode.h"
#include "hostile_rasters.h"
#include "pictures/picture.h"
#include "sample_pictures.h"
#include "testutil.h"

using namespace daxren;
using namespace daxren::test;

namespace {

const uchar* bytesOf(const QByteArray& b) { return reinterpret_cast<const uchar*>(b.constData()); }

// A picture with every kind of change: a gradient in each channel and a few hard edges.
QImage pattern(int w, int h, QImage::Format format = QImage::Format_RGB32) {
  QImage img(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y,
                   qRgba(x * 255 / std::max(w - 1, 1), y * 255 / std::max(h - 1, 1), (x * y) % 256,
                         format == QImage::Format_ARGB32 ? (x + y) % 256 : 255));
  return img.convertToFormat(format);
}

QImage qtReads(const QByteArray& bytes, const char* format) {
  QImage img = QImage::fromData(bytes, format);
  return img.convertToFormat(QImage::Format_ARGB32);
}

// A BMP by hand: any header size, depth and compression, the rows or run-length data given.
QByteArray bmpOf(int headerSize, int w, int h, int bpp, quint32 compression, const QByteArray& extra,
                 const QByteArray& bits) {
  QByteArray dib;
  hostile::putLe32(dib, quint32(headerSize));
  if (headerSize == 12) {
    hostile::putLe16(dib, w);
    hostile::putLe16(dib, h);
    hostile::putLe16(dib, 1);
    hostile::putLe16(dib, bpp);
  } else {
    hostile::putLe32(dib, quint32(w));
    hostile::putLe32(dib, quint32(h));
    hostile::putLe16(dib, 1);
    hostile::putLe16(dib, bpp);
    hostile::putLe32(dib, compression);
    hostile::putLe32(dib, quint32(bits.size()));
    for (int i = 0; i < 4; ++i) hostile::putLe32(dib, 0);
    dib.append(QByteArray(headerSize - 40, '\0'));
  }
  dib.append(extra);  // masks, palette
  QByteArray b("BM");
  hostile::putLe32(b, quint32(14 + dib.size() + bits.size()));
  hostile::putLe32(b, 0);
  hostile::putLe32(b, quint32(14 + dib.size()));
  return b + dib + bits;
}

// Plain rows of a picture at 16 bits (5-6-5 fields) or 24 bits, bottom row first.
QByteArray rowsOf(const QImage& img, int bpp) {
  QByteArray bits;
  for (int y = img.height() - 1; y >= 0; --y) {
    QByteArray row;
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      if (bpp == 24) {
        row.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
      } else {
        hostile::putLe16(row, ((qRed(c) >> 3) << 11) | ((qGreen(c) >> 2) << 5) | (qBlue(c) >> 3));
      }
    }
    while (row.size() % 4) row.append('\0');
    bits.append(row);
  }
  return bits;
}

// A GIF whose LZW data sends a clear code before every pixel: any picture, no code table.
QByteArray gifOf(int sw, int sh, int left, int top, int w, int h, const std::vector<int>& indices, bool interlaced,
                 int transparent) {
  QByteArray g("GIF89a");
  hostile::putLe16(g, sw);
  hostile::putLe16(g, sh);
  g.append(char(0x82)).append(char(0)).append(char(0));  // 8 colours
  for (int i = 0; i < 8; ++i) g.append(char(i * 36)).append(char(255 - i * 30)).append(char((i * 97) % 256));
  if (transparent >= 0) g.append(QByteArray("\x21\xF9\x04\x01\x00\x00", 6)).append(char(transparent)).append('\0');
  g.append(char(0x2C));
  hostile::putLe16(g, left);
  hostile::putLe16(g, top);
  hostile::putLe16(g, w);
  hostile::putLe16(g, h);
  g.append(char(interlaced ? 0x40 : 0)).append(char(3));
  // Rows in stored order: an interlaced file stores every 8th row first, and so on.
  std::vector<int> order;
  if (interlaced) {
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = start[pass]; y < h; y += step[pass]) order.push_back(y);
  } else {
    for (int y = 0; y < h; ++y) order.push_back(y);
  }
  QByteArray lzw;
  quint32 acc = 0;
  int bits = 0;
  auto put = [&](int code) {
    acc |= quint32(code) << bits;
    bits += 4;
    while (bits >= 8) {
      lzw.append(char(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  };
  for (int y : order)
    for (int x = 0; x < w; ++x) {
      put(8);
      put(indices[std::size_t(y * w + x)]);
    }
  put(9);
  if (bits) lzw.append(char(acc & 0xFF));
  for (qsizetype i = 0; i < lzw.size(); i += 255) g.append(char(lzw.mid(i, 255).size())).append(lzw.mid(i, 255));
  g.append('\0').append(char(0x3B));
  return g;
}

std::vector<int> indexPattern(int w, int h) {
  std::vector<int> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v.push_back((x / 3 + y * 5) % 8);
  return v;
}

// Pictures equal as shown: premultiplied, so that a transparent pixel's colour does not count;
// the first difference is reported.
::testing::AssertionResult same(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (x.size() != y.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (int j = 0; j < x.height(); ++j)
    for (int i = 0; i < x.width(); ++i)
      if (x.pixel(i, j) != y.pixel(i, j))
        return ::testing::AssertionFailure()
               << "at " << i << "," << j << ": " << std::hex << x.pixel(i, j) << " vs " << y.pixel(i, j);
  return ::testing::AssertionSuccess();
}

using Decode = std::function<QImage(const uchar*, qint64, QSize, const raster::Checks&)>;

QImage ours(const Decode& decode, const QByteArray& b, QSize target = {}) {
  const raster::Checks checks(b.size(), 1 << 20);
  return decode(bytesOf(b), b.size(), target, checks).convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

TEST(RasterDecoders, RealFilesDecodePixelForPixelAsQtReadsThem) {
  const QImage rgb = pattern(37, 23);
  QImage indexed = pattern(37, 23).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
  QImage mono = pattern(37, 23).convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
  // Masks for 5-6-5 fields, and a palette of 256 greys for the run-length files.
  QByteArray masks565;
  for (quint32 m : {0xF800u, 0x07E0u, 0x001Fu}) hostile::putLe32(masks565, m);
  QByteArray greys;
  for (int i = 0; i < 256; ++i) hostile::putLe32(greys, quint32(i * 0x010101));
  QByteArray greys3;
  for (int i = 0; i < 256; ++i) greys3.append(char(i)).append(char(i)).append(char(i));
  // Run-length rows of 20 pixels: an encoded run, an absolute run of odd length, a row's end.
  QByteArray rle8, rle4;
  for (int y = 0; y < 6; ++y) {
    rle8.append(char(11)).append(char(y * 40));
    rle8.append(char(0)).append(char(9));
    for (int i = 0; i < 9; ++i) rle8.append(char(200 - i * 7 - y));
    rle8.append('\0');  // word alignment
    rle8.append('\0').append('\0');
    rle4.append(char(12)).append(char(0x3C + y));
    rle4.append(char(0)).append(char(8)).append("\x12\x34\x56\x78", 4);
    rle4.append('\0').append('\0');
  }
  rle8.append('\0').append('\1');
  rle4.append('\0').append('\1');
  QByteArray topDown = bmpOf(40, 37, -23, 24, 0, {}, rowsOf(rgb.mirrored(false, true), 24));
  struct Case {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"24 bits, Qt's writer", samples::encode(rgb, "BMP")},
      {"8 bits, Qt's writer", samples::encode(indexed, "BMP")},
      {"1 bit, Qt's writer", samples::encode(mono, "BMP")},
      {"24 bits, top row first", topDown},
      {"16 bits, 5-6-5 fields", bmpOf(40, 37, 23, 16, 3, masks565, rowsOf(rgb, 16))},
      {"24 bits, the oldest header", bmpOf(12, 37, 23, 24, 0, {}, rowsOf(rgb, 24))},
      {"24 bits, version 5 header", bmpOf(124, 37, 23, 24, 0, {}, rowsOf(rgb, 24))},
      {"RLE8", bmpOf(40, 20, 6, 8, 1, greys, rle8)},
      {"RLE4", bmpOf(40, 20, 6, 4, 2, greys.left(64), rle4)},
      {"8 bits, three-byte palette", bmpOf(12, 4, 2, 8, 0, greys3, QByteArray("\x01\x40\x80\xFF\x10\x20\x30\x40", 8))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage want = qtReads(c.bytes, "bmp");
    ASSERT_FALSE(want.isNull());
    const bmp::Probe p = bmp::probe(bytesOf(c.bytes), c.bytes.size());
    EXPECT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    EXPECT_EQ(p.size, want.size());
    EXPECT_TRUE(same(ours(bmp::decode, c.bytes), want));
  }

  const std::vector<int> idx = indexPattern(29, 19);
  struct GifCase {
    const char* name;
    QByteArray bytes;
  } gifs[] = {
      {"plain", gifOf(29, 19, 0, 0, 29, 19, idx, false, -1)},
      {"interlaced", gifOf(29, 19, 0, 0, 29, 19, idx, true, -1)},
      {"transparent", gifOf(29, 19, 0, 0, 29, 19, idx, false, 3)},
      {"animated, first frame", samples::gif(6, 5, {2, 1, 0})},
  };
  for (const auto& c : gifs) {
    SCOPED_TRACE(c.name);
    const QImage want = qtReads(c.bytes, "gif");
    ASSERT_FALSE(want.isNull());
    EXPECT_EQ(gif::probe(bytesOf(c.bytes), c.bytes.size()).size, want.size());
    EXPECT_TRUE(same(ours(gif::decode, c.bytes), want));
  }

  // Icons as Qt writes them (32-bit pictures with alpha and a mask) and with a PNG inside.
  const QImage argb = pattern(32, 32, QImage::Format_ARGB32);
  const QByteArray written = samples::encode(argb, "ICO");
  QImage want = qtReads(written, "ico");
  ASSERT_FALSE(want.isNull());
  EXPECT_TRUE(same(ours(ico::decode, written), want));
  const QByteArray withPng = hostile::iconAround(48, 40, samples::encode(pattern(48, 40), "png"));
  want = qtReads(withPng, "ico");
  ASSERT_FALSE(want.isNull());
  EXPECT_TRUE(same(ours(ico::decode, withPng), want));
}

// Variants other readers draw as the format's own reference renderings do: alpha from bit
// fields over the whole range, an OS/2 palette shorter than its depth allows (its end is where
// the file says the pixels start), and OS/2's second header cut to 16 bytes.
TEST(RasterDecoders, BitmapVariantsDecodeAsTheirReferenceDrawsThem) {
  const auto decoded = [](const QByteArray& bytes) {
    const bmp::Probe p = bmp::probe(bytesOf(bytes), bytes.size());
    EXPECT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    return ours(bmp::decode, bytes);
  };
  const auto le16 = [](std::initializer_list<int> v) {
    QByteArray b;
    for (int x : v) hostile::putLe16(b, x);
    return b;
  };
  // 5-5-5-1: an opaque white, an opaque red, a transparent blue, a row's padding.
  QByteArray masks5551;
  for (quint32 m : {0x7C00u, 0x03E0u, 0x001Fu, 0x8000u}) hostile::putLe32(masks5551, m);
  const QImage a1 = decoded(
      bmpOf(56, 3, 1, 16, 3, {}, le16({0xFFFF, 0xFC00, 0x001F}) + QByteArray(2, '\0')).replace(40 + 14, 16, masks5551));
  EXPECT_EQ(a1.pixel(0, 0), qRgba(248, 248, 248, 255));  // colours keep their rule; alpha is whole
  EXPECT_EQ(a1.pixel(1, 0), qRgba(248, 0, 0, 255));
  EXPECT_EQ(qAlpha(a1.pixel(2, 0)), 0);
  // 10-10-10-2: alpha 3 is opaque, 1 a third.
  QByteArray masks1010102;
  for (quint32 m : {0x3FF00000u, 0x000FFC00u, 0x000003FFu, 0xC0000000u}) hostile::putLe32(masks1010102, m);
  QByteArray px;
  hostile::putLe32(px, 0xFFFFFFFFu);
  hostile::putLe32(px, 0x7FF00000u);
  const QImage a2 = decoded(bmpOf(56, 2, 1, 32, 3, {}, px).replace(40 + 14, 16, masks1010102));
  EXPECT_EQ(a2.pixel(0, 0), qRgba(255, 255, 255, 255));
  EXPECT_EQ(qAlpha(a2.pixel(1, 0)), 85);
  EXPECT_EQ(qRed(a2.pixel(1, 0)), 255);

  // OS/2 1.x, 8 bits, a palette of 3 three-byte entries; the pixels use them all.
  QByteArray pal3(
      "\x00\x00\xFF"
      "\x00\xFF\x00"
      "\xFF\x00\x00",
      9);
  const QImage short1 = decoded(bmpOf(12, 3, 1, 8, 0, pal3, QByteArray("\x00\x01\x02\x00", 4)));
  EXPECT_EQ(short1.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(short1.pixel(1, 0), qRgb(0, 255, 0));
  EXPECT_EQ(short1.pixel(2, 0), qRgb(0, 0, 255));
  // OS/2 2.x's 16-byte header: four-byte palette entries.
  QByteArray pal2;
  for (quint32 c : {0x102030u, 0xA0B0C0u}) hostile::putLe32(pal2, c);
  QByteArray v2;
  hostile::putLe32(v2, 16);
  hostile::putLe32(v2, 2);
  hostile::putLe32(v2, 1);
  hostile::putLe16(v2, 1);
  hostile::putLe16(v2, 8);
  v2 += pal2;
  QByteArray file("BM");
  hostile::putLe32(file, quint32(14 + v2.size() + 4));
  hostile::putLe32(file, 0);
  hostile::putLe32(file, quint32(14 + v2.size()));
  file += v2 + QByteArray("\x01\x00\x00\x00", 4);
  const QImage os2v2 = decoded(file);
  EXPECT_EQ(os2v2.pixel(0, 0), qRgb(0xA0, 0xB0, 0xC0));
  EXPECT_EQ(os2v2.pixel(1, 0), qRgb(0x10, 0x20, 0x30));
}

TEST(RasterDecoders, AnIconsBitmapTakesItsMaskAndItsOwnSize) {
  // An 8-bit bitmap entry, 4 x 2, whose mask hides its first column; the directory says 16 x 16.
  QByteArray dib;
  hostile::putLe32(dib, 40);
  hostile::putLe32(dib, 4);
  hostile::putLe32(dib, 4);  // twice the height: the picture and its mask
  hostile::putLe16(dib, 1);
  hostile::putLe16(dib, 8);
  for (int i = 0; i < 6; ++i) hostile::putLe32(dib, 0);
  for (int i = 0; i < 256; ++i) hostile::putLe32(dib, i == 1 ? 0xFF0000u : 0x00FF00u);
  dib.append("\x01\x01\x01\x01\x01\x01\x01\x01", 8);  // two rows of colour 1
  dib.append(QByteArray("\x80\0\0\0\x80\0\0\0", 8));  // mask rows: first pixel hidden
  const QByteArray icon = hostile::iconAround(16, 16, dib);
  EXPECT_EQ(ico::probe(bytesOf(icon), icon.size()).size, QSize(4, 2));
  const QImage img = ours(ico::decode, icon);
  ASSERT_EQ(img.size(), QSize(4, 2));
  EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
  EXPECT_EQ(img.pixel(1, 0), qRgb(255, 0, 0));
  EXPECT_EQ(img.pixel(3, 1), qRgb(255, 0, 0));
}

TEST(RasterDecoders, AThumbnailIsMadeWhileTheRowsComeAndKeepsTheColours) {
  // Half red, half blue, left and right; the thumbnail keeps both halves and their colours.
  QImage img(400, 300, QImage::Format_RGB32);
  img.fill(Qt::red);
  for (int y = 0; y < 300; ++y)
    for (int x = 200; x < 400; ++x) img.setPixel(x, y, qRgb(0, 0, 255));
  for (const char* format : {"bmp", "ico-png"}) {
    SCOPED_TRACE(format);
    const bool icon = std::string(format) == "ico-png";
    const QByteArray bytes =
        icon ? hostile::iconAround(0, 0, samples::encode(img, "png")) : samples::encode(img, "BMP");
    const QImage t = ours(icon ? Decode(ico::decode) : Decode(bmp::decode), bytes, QSize(40, 30));
    ASSERT_EQ(t.size(), QSize(40, 30));
    EXPECT_EQ(t.pixel(5, 15), qRgb(255, 0, 0));
    EXPECT_EQ(t.pixel(35, 15), qRgb(0, 0, 255));
  }
  // A transparent GIF: transparent pixels do not darken their neighbours.
  std::vector<int> idx(20 * 10, 2);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; x += 2) idx[std::size_t(y * 20 + x)] = 5;  // every other column transparent
  const QByteArray g = gifOf(20, 10, 0, 0, 20, 10, idx, false, 5);
  const QImage t = ours(gif::decode, g, QSize(10, 5));
  ASSERT_EQ(t.size(), QSize(10, 5));
  const QRgb colour2 = qRgb(72, 195, 194);
  EXPECT_NEAR(qAlpha(t.pixel(3, 2)), 128, 1);
  EXPECT_NEAR(qRed(t.pixel(3, 2)), qRed(colour2), 1);
  EXPECT_NEAR(qGreen(t.pixel(3, 2)), qGreen(colour2), 1);
}

TEST(RasterDecoders, AGifScreenLargerThanItsImageIsThePictureAndTransparentAround) {
  const QByteArray g = gifOf(40, 30, 10, 5, 3, 2, std::vector<int>(6, 1), false, -1);
  EXPECT_EQ(gif::probe(bytesOf(g), g.size()).size, QSize(40, 30));
  const QImage img = ours(gif::decode, g);
  ASSERT_EQ(img.size(), QSize(40, 30));
  EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
  EXPECT_EQ(img.pixel(11, 6), qRgb(36, 225, 97));
  // An image reaching past a screen too small for it grows the screen.
  const QByteArray past = gifOf(4, 4, 2, 2, 3, 3, std::vector<int>(9, 1), false, -1);
  EXPECT_EQ(gif::probe(bytesOf(past), past.size()).size, QSize(5, 5));
}

TEST(RasterDecoders, HeadersTheirBytesCannotHoldAreRefusedBeforeAnythingIsAllocated) {
  // At the memory rule's edge: 8,192 x 8,192 (256 MB of pixels) may come from any file; one
  // row more needs bytes that could hold it.
  struct Case {
    const char* name;
    QByteArray bytes;
    Decode decode;
    bool allowed;
  } cases[] = {
      {"RLE8 of 8,192 x 8,192", hostile::rleBmp(8192, 8192, 4), bmp::decode, true},
      {"RLE8 of 8,192 x 8,193", hostile::rleBmp(8192, 8193, 4), bmp::decode, false},
      {"GIF of 8,192 x 8,193 in a few bytes", hostile::gifOf(8192, 8193, 1, 1, hostile::flatLzw(1, false)), gif::decode,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* d = bytesOf(c.bytes);
    const bool gifFile = gif::looksLikeGif(d, c.bytes.size());
    const qint64 justified =
        gifFile ? gif::probe(d, c.bytes.size()).justified : bmp::probe(d, c.bytes.size()).justified;
    const QSize size = gifFile ? gif::probe(d, c.bytes.size()).size : bmp::probe(d, c.bytes.size()).size;
    EXPECT_EQ(raster::plausible(qint64(size.width()) * size.height(), justified), c.allowed);
  }
  // An encoder that clears its table when full stays within the GIF ratio; one that never
  // clears does not.
  const qint64 pixels = 16000LL * 16000;
  EXPECT_LE(pixels, hostile::flatLzw(pixels, true).size() * gif::kPixelsPerByte);
  EXPECT_GT(pixels, hostile::flatLzw(pixels, false).size() * gif::kPixelsPerByte);
}

TEST(RasterDecoders, ACancelledDecodeStopsAtItsNextRow) {
  const QByteArray big = samples::encode(pattern(600, 400), "BMP");
  std::atomic<bool> cancel{true};
  const codecs::CancelScope scope(&cancel);
  try {
    ours(bmp::decode, big, QSize(60, 40));
    ADD_FAILURE() << "decoded after it was cancelled";
  } catch (const PictureError& e) {
    EXPECT_EQ(e.reason(), QStringLiteral("Decode cancelled"));
  }
  cancel = false;
  EXPECT_EQ(ours(bmp::decode, big, QSize(60, 40)).size(), QSize(60, 40));
}

TEST(DecodeMemory, DecodesUnderWayShareOneBound) {
  using codecs::kDecodeMemory;
  using codecs::Reservation;
  std::optional<Reservation> big;
  big.emplace(kDecodeMemory - 1000);
  EXPECT_EQ(Reservation::held(), kDecodeMemory - 1000);
  // A decode that does not fit waits until the memory is given back; one that fits goes at
  // once, even while another waits (it may be a page load's, the waiting one a background one).
  std::atomic<bool> admitted{false};
  std::thread second([&] {
    const Reservation r(2000);
    admitted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  { const Reservation small(10); }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(admitted);
  big.reset();
  second.join();
  EXPECT_TRUE(admitted);
  EXPECT_EQ(Reservation::held(), 0);
  // Alone, a decode larger than the whole bound runs; a cancelled one stops waiting.
  {
    const Reservation huge(kDecodeMemory * 2);
    std::atomic<bool> cancel{false};
    std::thread waiting([&] {
      const codecs::CancelScope scope(&cancel);
      EXPECT_THROW(Reservation(1), PictureError);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel = true;
    waiting.join();
  }
  EXPECT_EQ(Reservation::held(), 0);
}

TEST(DecodeMemory, WorkPreparedAheadGivesWayToADecodeTheUserWaitsFor) {
  // A picture prepared ahead holds most of the bound and works on row after row; the viewer's
  // decode then needs more than is left. The prepared one sees itself cancelled at its next
  // check and gives its memory back, so the viewer's goes on at once; a prepared one asking
  // meanwhile takes nothing.
  using codecs::kDecodeMemory;
  using codecs::Reservation;
  std::atomic<bool> holding{false}, gaveWay{false};
  std::thread prepared([&] {
    const codecs::PreparingScope ahead;
    try {
      const Reservation r(kDecodeMemory - (64 << 20));
      holding = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < until) {
        if (codecs::cancelled()) throw PictureError(Failure::Cancelled, QStringLiteral("Decode cancelled"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a row
      }
    } catch (const PictureError&) {
      gaveWay = true;
    }
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto asked = std::chrono::steady_clock::now();
  {
    const Reservation viewer(256 << 20);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_TRUE(gaveWay);
    std::atomic<bool> refused{false};
    std::thread another([&] {
      const codecs::PreparingScope ahead;
      std::atomic<bool> never{false};
      const codecs::CancelScope scope(&never);
      try {
        // Fits beside the viewer's, but nobody waits now: a prepared decode may take it.
        const Reservation r(64 << 20);
      } catch (const PictureError&) {
        refused = true;
      }
    });
    another.join();
    EXPECT_FALSE(refused);
  }
  prepared.join();
  EXPECT_EQ(Reservation::held(), 0);
}

TEST(RasterDecoders, AFlatGifAsTheBestEncodersWriteItIsAccepted) {
  // 10,000 x 8,000 of one colour, optimised by gifsicle (the most a common encoder packs into a
  // byte of LZW data): within the GIF ratio, so the wall and the viewer take it.
  if (std::system("gifsicle --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gifsicle is not installed";
  QTemporaryDir dir;
  const QString raw = dir.filePath("raw.gif"), optimised = dir.filePath("flat.gif");
  test::writeFile(dir.path(), "raw.gif", hostile::gifOf(10000, 8000, 10000, 8000, hostile::flatLzw(80'000'000, true)));
  ASSERT_EQ(std::system(qPrintable(QStringLiteral("gifsicle -O3 '%1' -o '%2'").arg(raw, optimised))), 0);
  const QByteArray bytes = test::readFile(optimised);
  const gif::Probe p = gif::probe(bytesOf(bytes), bytes.size());
  ASSERT_EQ(p.size, QSize(10000, 8000));
  EXPECT_TRUE(raster::plausible(80'000'000, p.justified)) << p.justified << " pixels justified";
  const Picture thumb = pictures::loadHostFile(optimised, QSize(192, 155));
  EXPECT_EQ(thumb.pixels, QSize(10000, 8000));
}
