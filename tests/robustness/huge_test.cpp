// Pictures far larger than a screen: a thumbnail always, the full picture when it fits the
// allocation limit, and memory bounded either way.
#include <gtest/gtest.h>

#include <QFile>
#include <QtEndian>
#include <cstdio>
#include <vector>

#include "pictures/picture.h"
#include "sample_pictures.h"
#include "testutil.h"

extern "C" {
#include <jpeglib.h>
}

using namespace daxren;

namespace {

// A real JPEG of w x h written row by row, never holding the picture whole.
void writeJpeg(const QString& path, int w, int h) {
  FILE* out = std::fopen(QFile::encodeName(path).constData(), "wb");
  ASSERT_TRUE(out);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(size_t(w) * 3);
  while (c.next_scanline < c.image_height) {
    const unsigned y = c.next_scanline;
    for (int x = 0; x < w; ++x) {
      row[3 * x] = JSAMPLE((x * 255) / w);
      row[3 * x + 1] = JSAMPLE((y * 255) / unsigned(h));
      row[3 * x + 2] = JSAMPLE(((x / 64 + y / 64) & 1) * 200);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(out);
}

}  // namespace

TEST(HugePictures, A77MegapixelPhotoGivesAThumbnailAndOpensInFull) {
  test::TempDriveC tmp;
  writeJpeg(tmp.filePath("big.jpg"), 10538, 7310);
  const Picture thumb = pictures::loadForBox("C:\\BIG.JPG", QSize(192, 155));
  EXPECT_EQ(thumb.pixels, QSize(10538, 7310));
  EXPECT_LE(thumb.image.height(), 7310 / 8 + 1);
  const Picture full = pictures::load("C:\\BIG.JPG");
  EXPECT_EQ(full.image.size(), QSize(10538, 7310));
  EXPECT_GT(qRed(full.image.pixel(10000, 100)), 200);  // the gradient, decoded
  std::printf("10538 x 7310: peak memory %ld MiB\n", test::peakRssMiB());
}

TEST(HugePictures, A600MegapixelPhotoGivesAThumbnailAndIsRefusedInFull) {
  test::TempDriveC tmp;
  // A real 30,000 x 20,000 baseline JPEG, every block of it coded: a thumbnail needs an eighth
  // of each side, and its decode stays within the budget such a file earns.
  writeJpeg(tmp.filePath("huge.jpg"), 30000, 20000);
  const Picture thumb = pictures::loadForBox("C:\\HUGE.JPG", QSize(192, 155));
  EXPECT_FALSE(thumb.image.isNull());
  EXPECT_EQ(thumb.pixels, QSize(30000, 20000));
  EXPECT_GT(qRed(thumb.image.pixel(thumb.image.width() - 2, 2)), 200);  // the gradient, decoded
  EXPECT_THROW(pictures::load("C:\\HUGE.JPG"), PictureError);           // the viewer shows the placeholder
  // A bitmap that large is decoded whole before any scaling: refused for a thumbnail as well.
  QByteArray bmp = test::samples::encode(test::samples::filled(8, 8, Qt::red), "BMP");
  qToLittleEndian<qint32>(30000, bmp.data() + 18);
  qToLittleEndian<qint32>(20000, bmp.data() + 22);
  test::writeFile(tmp.path(), "huge.bmp", bmp);
  EXPECT_THROW(pictures::loadForBox("C:\\HUGE.BMP", QSize(192, 155)), PictureError);
  std::printf("30000 x 20000: peak memory %ld MiB\n", test::peakRssMiB());
  EXPECT_LT(test::peakRssMiB(), 1024);
}
