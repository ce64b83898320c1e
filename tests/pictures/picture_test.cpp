// The picture service: every supported type decoded by content, natural sizes, scaled
// decode, and every failure an error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <optional>

#include "codecs/decodecontrol.h"
#include "pictures/picture.h"
#include "sample_pictures.h"
#include "testutil.h"

using namespace daxren;
using daxren::test::writeFile;
using namespace daxren::test::samples;

namespace {

// A BMP header that claims a picture of w x h at 24 bits, with a few bytes of pixels.
QByteArray bmpHeaderOnly(int w, int h) {
  QByteArray b(54 + 16, 0);
  auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, b.data() + at); };
  auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, b.data() + at); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, 54 + 16);
  put32(10, 54);
  put32(14, 40);
  put32(18, quint32(w));
  put32(22, quint32(h));
  put16(26, 1);
  put16(28, 24);
  return b;
}

struct PictureTest : ::testing::Test {
  test::TempDriveC tmp;
};

}  // namespace

TEST_F(PictureTest, EachTypeDecodesWithItsNaturalSizeInHimetric) {
  QFile ico(":/daxren/daxren.ico");
  ASSERT_TRUE(ico.open(QIODevice::ReadOnly));
  writeFile(tmp.path(), "p.bmp", encode(filled(40, 30, Qt::red), "BMP"));
  writeFile(tmp.path(), "p.jpg", encode(filled(64, 48, Qt::blue), "JPEG", 95));
  writeFile(tmp.path(), "p.jpeg", encode(filled(12, 12, Qt::green), "JPEG", 95));
  writeFile(tmp.path(), "p.gif", gif(4, 3, {0, 1}));  // red first frame, then blue
  writeFile(tmp.path(), "p.ico", ico.readAll());      // 48, 32 and 16 pixel images
  struct Case {
    const char* path;
    const char* format;
    QSize px;
    int w, h;  // HIMETRIC
    QRgb centre;
  };
  const Case cases[] = {
      {"C:\\P.BMP", "bmp", {40, 30}, 1058, 794, qRgb(255, 0, 0)},
      {"C:\\P.JPG", "jpeg", {64, 48}, 1693, 1270, qRgb(0, 0, 255)},
      {"C:\\P.JPEG", "jpeg", {12, 12}, 318, 318, qRgb(0, 255, 0)},  // 317.5 rounds up
      {"C:\\P.GIF", "gif", {4, 3}, 106, 79, qRgb(255, 0, 0)},
      {"C:\\P.ICO", "ico", {48, 48}, 1270, 1270, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    const Picture p = pictures::load(k.path);
    EXPECT_EQ(p.format, k.format);
    EXPECT_EQ(p.image.size(), k.px);
    EXPECT_EQ(p.Width, k.w);
    EXPECT_EQ(p.Height, k.h);
    if (k.centre) {
      const QColor got = p.image.pixelColor(k.px.width() / 2, k.px.height() / 2);
      const QColor want = QColor::fromRgb(k.centre);
      EXPECT_LE(
          std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) + std::abs(got.blue() - want.blue()),
          12);
    }
  }
}

TEST_F(PictureTest, AnExtensionThatLiesIsDecodedByContent) {
  writeFile(tmp.path(), "really-a-jpeg.bmp", encode(filled(20, 10, Qt::blue), "JPEG"));
  const Picture p = pictures::load("C:\\REALLY-A-JPEG.BMP");
  EXPECT_EQ(p.format, "jpeg");
  EXPECT_EQ(p.image.size(), QSize(20, 10));
}

TEST_F(PictureTest, EveryFailureIsAnErrorNeverACrashOrAHugeAllocation) {
  const QByteArray jpeg = encode(filled(300, 200, Qt::darkCyan), "JPEG", 90);
  const QByteArray bmp = encode(filled(300, 200, Qt::darkCyan), "BMP");
  const QByteArray gifBytes = gif(30, 20, {2});
  writeFile(tmp.path(), "empty.jpg", {});
  writeFile(tmp.path(), "garbage.jpg", QByteArray("\x13\x37 this is no picture at all, just words", 40).repeated(20));
  writeFile(tmp.path(), "cut.jpg", jpeg.left(jpeg.size() / 2));
  writeFile(tmp.path(), "cut.bmp", bmp.left(bmp.size() / 2));
  writeFile(tmp.path(), "cut.gif", gifBytes.left(gifBytes.size() / 2));
  writeFile(tmp.path(), "header.jpg", jpeg.left(20));
  writeFile(tmp.path(), "huge.bmp", bmpHeaderOnly(60000, 60000));
  writeFile(tmp.path(), "zero.bmp", bmpHeaderOnly(0, 10));
  test::makeDir(tmp.path(), "folder.jpg");
  QElapsedTimer t;
  t.start();
  for (const char* p :
       {"C:\\MISSING.JPG", "C:\\FOLDER.JPG", "C:\\EMPTY.JPG", "C:\\GARBAGE.JPG", "C:\\CUT.JPG", "C:\\CUT.BMP",
        "C:\\CUT.GIF", "C:\\HEADER.JPG", "C:\\HUGE.BMP", "C:\\ZERO.BMP", "Q:\\NODRIVE.JPG"}) {
    EXPECT_THROW(pictures::load(p), PictureError) << p;
    EXPECT_THROW(pictures::loadForBox(p, QSize(100, 80)), PictureError) << p;
  }
  EXPECT_LT(t.elapsed(), 5000);  // nothing hangs
}

TEST_F(PictureTest, AnEmptyPathGivesTheEmptyPicture) {
  const Picture p = pictures::load(QString());
  EXPECT_TRUE(p.isEmpty());
  EXPECT_EQ(p.Width, 0);
  EXPECT_TRUE(pictures::empty().isEmpty());
}

TEST_F(PictureTest, ThumbnailsDecodeOnlyWhatTheBoxShowsAndKeepTheNaturalSize) {
  writeFile(tmp.path(), "wide.jpg", encode(filled(2000, 1000, Qt::red), "JPEG"));
  writeFile(tmp.path(), "small.bmp", encode(filled(50, 40, Qt::red), "BMP"));
  const Picture wide = pictures::loadForBox("C:\\WIDE.JPG", QSize(140, 127));
  EXPECT_EQ(wide.image.size(), QSize(254, 127));  // covers the box at the picture's aspect
  EXPECT_EQ(wide.pixels, QSize(2000, 1000));
  EXPECT_EQ(wide.Width, 52917);
  EXPECT_EQ(wide.Height, 26458);
  const Picture small = pictures::loadForBox("C:\\SMALL.BMP", QSize(140, 127));
  EXPECT_EQ(small.image.size(), QSize(50, 40));  // never more pixels than the picture has
}

TEST_F(PictureTest, ThePlaceholderIsTheGreyCannotLoadPicture) {
  const Picture& p = pictures::placeholder();
  EXPECT_EQ(p.image.size(), QSize(140, 127));
  EXPECT_EQ(p.image.depth() == 24 || p.image.format() == QImage::Format_RGB32, true);
  EXPECT_EQ(p.image.pixelColor(0, 0), QColor(192, 192, 192));
  int dark = 0;
  for (int y = 0; y < p.image.height(); ++y)
    for (int x = 0; x < p.image.width(); ++x) dark += qGray(p.image.pixel(x, y)) < 64;
  EXPECT_GT(dark, 200);  // the words are there
  QFile f(":/daxren/placeholder.bmp");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray head = f.read(30);
  EXPECT_EQ(qFromLittleEndian<quint16>(head.constData() + 28), 24);  // a 24-bit BMP
}

TEST_F(PictureTest, PhotographsAreTurnedUprightInPixelsAndNaturalSize) {
  // Red on the left, blue on the right, stored 400 x 200; the camera says "turn 90 degrees
  // clockwise" (6), so upright the picture is 200 x 400 with red at the top.
  QImage img(400, 200, QImage::Format_RGB32);
  img.fill(Qt::blue);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) img.setPixel(x, y, qRgb(255, 0, 0));
  writeFile(tmp.path(), "turned.jpg", withOrientation(encode(img, "JPEG", 95), 6));
  writeFile(tmp.path(), "upright.jpg", withOrientation(encode(img, "JPEG", 95), 1));
  const Picture full = pictures::load("C:\\TURNED.JPG");
  EXPECT_EQ(full.image.size(), QSize(200, 400));
  EXPECT_EQ(full.pixels, QSize(200, 400));
  EXPECT_EQ(full.Width, 5292);
  EXPECT_EQ(full.Height, 10583);
  EXPECT_GT(qRed(full.image.pixel(100, 50)), 200);
  EXPECT_GT(qBlue(full.image.pixel(100, 350)), 200);
  const Picture thumb = pictures::loadForBox("C:\\TURNED.JPG", QSize(50, 100));
  EXPECT_EQ(thumb.image.size(), QSize(50, 100));  // scaled before the turn, upright after it
  EXPECT_EQ(thumb.Width, full.Width);
  EXPECT_GT(qRed(thumb.image.pixel(25, 10)), 200);
  EXPECT_EQ(pictures::load("C:\\UPRIGHT.JPG").image.size(), QSize(400, 200));
}

TEST_F(PictureTest, ANamedPipeIsNoPictureAndNeverBlocks) {
  const QString fifo = tmp.filePath("pipe.jpg");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QElapsedTimer t;
  t.start();
  EXPECT_THROW(pictures::loadForBox("C:\\pipe.jpg", QSize(100, 80)), PictureError);
  EXPECT_THROW(pictures::load("C:\\pipe.jpg"), PictureError);
  EXPECT_LT(t.elapsed(), 2000);
}

TEST_F(PictureTest, FullSizeJpegsDecodeStraightToPixelsAndDamagedOnesAreErrors) {
  QImage grey(64, 48, QImage::Format_Grayscale8);
  grey.fill(200);
  writeFile(tmp.path(), "grey.jpg", encode(grey, "JPEG", 95));
  const Picture g = pictures::load("C:\\GREY.JPG");
  EXPECT_EQ(g.image.size(), QSize(64, 48));
  EXPECT_NEAR(qGray(g.image.pixel(10, 10)), 200, 3);

  const QByteArray colour = encode(filled(64, 48, QColor(250, 120, 10)), "JPEG", 95);
  writeFile(tmp.path(), "colour.jpg", colour);
  const QColor c = pictures::load("C:\\COLOUR.JPG").image.pixelColor(32, 24);
  EXPECT_NEAR(c.red(), 250, 6);
  EXPECT_NEAR(c.green(), 120, 6);
  EXPECT_NEAR(c.blue(), 10, 6);

  // A Huffman table whose code counts add up to more than 256 codes.
  QByteArray bad = colour;
  const int dht = bad.indexOf(QByteArray("\xFF\xC4", 2));
  ASSERT_GT(dht, 0);
  for (int i = 0; i < 16; ++i) bad[dht + 5 + i] = char(0x40);
  writeFile(tmp.path(), "badtable.jpg", bad);
  EXPECT_THROW(pictures::load("C:\\BADTABLE.JPG"), PictureError);
  // The same file decoded for a thumbnail fails the same way through Qt's reader.
  EXPECT_THROW(pictures::loadForBox("C:\\BADTABLE.JPG", QSize(16, 12)), PictureError);
}

// The system's JPEG library reads 8 bits a sample. A picture of 12 (as some scanners and medical
// and astronomy cameras write them) says what it is instead of being no picture at all.
TEST_F(PictureTest, ATwelveBitJpegSaysWhatItIs) {
  QByteArray twelve = encode(filled(64, 48, QColor(250, 120, 10)), "JPEG", 95);
  const int sof = twelve.indexOf(QByteArray("\xFF\xC0", 2));
  ASSERT_GT(sof, 0);
  twelve[sof + 4] = char(12);  // the frame's precision
  writeFile(tmp.path(), "twelve.jpg", twelve);
  for (const QSize box : {QSize(), QSize(16, 12)}) {
    try {
      pictures::loadForBox("C:\\TWELVE.JPG", box);
      ADD_FAILURE() << "decoded";
    } catch (const PictureError& e) {
      EXPECT_EQ(e.reason(),
                "Picture is a 12-bit JPEG, which the system's JPEG library does not decode: C:\\TWELVE.JPG");
      EXPECT_EQ(e.failure(), Failure::NotAPicture);
      EXPECT_TRUE(lasting(e.failure()));
    }
  }
}

// Each failure says what kind it is, and so whether the same unchanged file fails again (and is
// recorded in the cache, so that a second visit costs nothing) or is tried again.
TEST_F(PictureTest, EachFailureSaysWhatKindItIsAndWhetherItLasts) {
  QByteArray hugeGif("GIF89a", 6);
  hugeGif += QByteArray("\x80\x3E\x80\x3E\x00\x00\x00", 7);  // a screen of 16000 x 16000, no colour table
  hugeGif += QByteArray("\x2C\x00\x00\x00\x00\x80\x3E\x80\x3E\x00\x02\x02\x44\x01\x00\x3B", 16);
  struct Case {
    const char* name;
    QByteArray bytes;
    Failure failure;
    bool lasts;
  } cases[] = {
      {"cut.bmp", encode(filled(40, 30, Qt::red), "BMP").left(300), Failure::CutOff, true},
      {"huge.gif", hugeGif, Failure::TooLarge, true},
      {"noise.gif", QByteArray(64, '\x5A'), Failure::NotAPicture, true},
      {"cut.wmf", QByteArray("\xD7\xCD\xC6\x9A\x00\x00\x00\x00\x00\x00", 10), Failure::CutOff, true},
  };
  const auto failureOf = [](const QString& path, QSize box) -> std::optional<Failure> {
    try {
      pictures::loadForBox(path, box);
    } catch (const PictureError& e) {
      return e.failure();
    }
    return std::nullopt;
  };
  for (const Case& c : cases) {
    writeFile(tmp.path(), c.name, c.bytes);
    const QString path = QStringLiteral("C:\\") + QString::fromLatin1(c.name).toUpper();
    for (const QSize box : {QSize(), QSize(16, 12)}) {
      const std::optional<Failure> f = failureOf(path, box);
      ASSERT_TRUE(f) << c.name;
      EXPECT_EQ(*f, c.failure) << c.name;
      EXPECT_EQ(lasting(*f), c.lasts) << c.name;
    }
  }
  // Passing: a file that is not there, and a decode no longer wanted.
  const std::optional<Failure> gone = failureOf(QStringLiteral("C:\\GONE.BMP"), QSize(16, 12));
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, Failure::Changed);
  EXPECT_FALSE(lasting(*gone));
  writeFile(tmp.path(), "fine.bmp", encode(filled(400, 300, Qt::red), "BMP"));
  const std::atomic<bool> cancel{true};
  const codecs::CancelScope scope(&cancel);
  const std::optional<Failure> unwanted = failureOf(QStringLiteral("C:\\FINE.BMP"), QSize(16, 12));
  ASSERT_TRUE(unwanted);
  EXPECT_EQ(*unwanted, Failure::Cancelled);
  EXPECT_FALSE(lasting(*unwanted));
}
