// The thumbnails' writer: every kind of picture comes back from Qt's reader (and from our own)
// pixel for pixel, with each row's filter undone right, whichever filter a row was given.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <functional>
#include <set>
#include <string>

#include "codecs/pngdecode.h"
#include "codecs/pngencode.h"

using namespace daxren;

namespace {

QImage qtReads(const QByteArray& file) {
  QByteArray copy = file;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  reader.setAutoDetectImageFormat(false);
  return reader.read();
}

// A picture whose parts each suit another filter: a flat band (None), a band graded along the
// rows (Sub), one repeated down the rows (Up), a smooth slope both ways (Average, Paeth), and
// noise. An alpha channel, when the format has one, varies the same way.
QImage mixed(int width, int height, QImage::Format format) {
  QImage image(width, height, QImage::Format_ARGB32);
  quint32 noise = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int band = y * 5 / height;
      noise = noise * 1103515245u + 12345u;
      int v = 0;
      switch (band) {
        case 0: v = 90; break;
        case 1: v = x * 7; break;
        case 2: v = (x * 37) ^ 0x55; break;
        case 3: v = x * 3 + y * 5; break;
        default: v = int(noise >> 24); break;
      }
      const int alpha = (x * 11 + y * 3) & 0xFF;
      image.setPixel(x, y, qRgba(v & 0xFF, (v * 3 + y) & 0xFF, (255 - v) & 0xFF, alpha));
    }
  return image.convertToFormat(format);
}

// The filter bytes of a PNG of ours (one image data chunk, right after the header).
std::set<int> filtersUsed(const QByteArray& png, int height, int rowBytes) {
  const qsizetype idat = 8 + 25;
  const quint32 length = qFromBigEndian<quint32>(png.constData() + idat);
  uLongf size = uLongf(height) * uLongf(rowBytes + 1);
  QByteArray rows(qsizetype(size), '\0');
  if (uncompress(reinterpret_cast<Bytef*>(rows.data()), &size,
                 reinterpret_cast<const Bytef*>(png.constData() + idat + 8), length) != Z_OK)
    return {};
  std::set<int> used;
  for (int y = 0; y < height; ++y) used.insert(rows[qsizetype(y) * (rowBytes + 1)]);
  return used;
}

}  // namespace

TEST(PngEncode, EveryKindOfPictureComesBackPixelForPixel) {
  struct Case {
    const char* name;
    QImage image;
    int colour;  // what the header must say: 2 RGB, 6 RGBA
  };
  QImage indexed(9, 4, QImage::Format_Indexed8);
  indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 128, 255), qRgb(7, 7, 7)});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) indexed.setPixel(x, y, uint((x + y) % 3));
  const Case cases[] = {
      {"opaque, odd width", mixed(37, 25, QImage::Format_RGB32), 2},
      {"translucent", mixed(30, 25, QImage::Format_ARGB32), 6},
      {"premultiplied", mixed(17, 25, QImage::Format_ARGB32_Premultiplied), 6},
      {"three bytes a pixel", mixed(16, 10, QImage::Format_RGB888), 2},
      {"grey", mixed(12, 10, QImage::Format_Grayscale8), 2},
      {"a colour table", indexed, 2},
      {"one pixel", mixed(1, 1, QImage::Format_RGB32), 2},
      {"one column", mixed(1, 20, QImage::Format_ARGB32), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray png = png::encode(c.image);
    ASSERT_GT(png.size(), 8 + 25 + 12 + 12);
    EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(png.mid(12, 4), "IHDR");
    EXPECT_EQ(int(png[8 + 8 + 9]), c.colour);
    EXPECT_TRUE(png.endsWith(QByteArray("IEND\xae\x42\x60\x82", 8)));
    // What Qt's reader gives, in the one format it gives for each colour kind.
    const QImage expected =
        c.colour == 6 ? c.image.convertToFormat(QImage::Format_RGBA8888).convertToFormat(QImage::Format_ARGB32)
                      : c.image.convertToFormat(QImage::Format_RGB32);
    const QImage back = qtReads(png);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.convertToFormat(expected.format()), expected);
    const QImage ours = png::decode(png, png::walk(png, 1 << 14));
    ASSERT_FALSE(ours.isNull());
    EXPECT_EQ(ours.convertToFormat(expected.format()), expected);
  }
}

TEST(PngEncode, RowsTakeTheFilterThatSuitsThem) {
  // A round trip proves a filter right only where a row was given it: here each one that
  // predicts from other bytes is.
  for (const auto format : {QImage::Format_RGB32, QImage::Format_ARGB32}) {
    const QImage image = mixed(64, 60, format);
    const QByteArray png = png::encode(image);
    const int bytesAPixel = format == QImage::Format_RGB32 ? 3 : 4;
    const std::set<int> used = filtersUsed(png, image.height(), image.width() * bytesAPixel);
    for (const int predicting : {1, 2, 3, 4})
      EXPECT_TRUE(used.count(predicting)) << "filter " << predicting << ", format " << int(format);
  }
}

TEST(PngEncode, ANullPictureGivesNothing) { EXPECT_TRUE(png::encode(QImage()).isEmpty()); }
