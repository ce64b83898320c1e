// The thumbnail's quick first look at a JPEG: when a camera's embedded preview is used, when a
// progressive file's first scans are, and when neither is and the scaled decode runs. The
// pictures are made by ImageMagick and the previews embedded by exiftool, as a camera or an
// editor would leave them.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>

#include "jpeg/jpegdecode.h"
#include "pictures/picture.h"
#include "sample_pictures.h"
#include "testutil.h"

using namespace daxren;

namespace {

bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                  << p.readAllStandardError().toStdString();
    return false;
  }
  return true;
}

// The main pictures are blue and the previews red and green halves, so a look at a pixel says
// which one a thumbnail came from, and where the halves went says how it was turned.
struct Fixtures {
  QTemporaryDir dir;
  QString path(const QString& name) const { return dir.filePath(name); }

  void picture(const QString& name, int w, int h, const QString& colour = QStringLiteral("blue"),
               bool progressive = false) {
    QStringList args{"-size", QStringLiteral("%1x%2").arg(w).arg(h), "xc:" + colour, "-quality", "90"};
    if (progressive)
      args << "-interlace"
           << "Plane";
    args << path(name);
    ASSERT_TRUE(run("convert", args));
  }
  // A preview of w x h: left half red, right half green.
  QString preview(int w, int h) {
    const QString p = path(QStringLiteral("preview-%1x%2.jpg").arg(w).arg(h));
    if (!QFile::exists(p)) {
      EXPECT_TRUE(
          run("convert", {"-size", QStringLiteral("%1x%2").arg(w / 2).arg(h), "xc:red", "-size",
                          QStringLiteral("%1x%2").arg(w - w / 2).arg(h), "xc:lime", "+append", "-quality", "95", p}));
    }
    return p;
  }
  void orient(const QString& name, int orientation) {
    ASSERT_TRUE(run("exiftool",
                    {"-q", "-overwrite_original", QStringLiteral("-Orientation#=%1").arg(orientation), path(name)}));
  }
  void embed(const QString& name, const QString& previewFile, int orientation = 1) {
    ASSERT_TRUE(run("exiftool", {"-q", "-overwrite_original", "-ThumbnailImage<=" + previewFile,
                                 QStringLiteral("-Orientation#=%1").arg(orientation), path(name)}));
  }
};

bool near(QRgb a, QColor b) {
  return std::abs(qRed(a) - b.red()) < 40 && std::abs(qGreen(a) - b.green()) < 40 && std::abs(qBlue(a) - b.blue()) < 40;
}

// Where a file's first scan ends: the second start-of-scan marker.
qsizetype secondScan(const QByteArray& b) {
  int seen = 0;
  for (qsizetype i = 2; i + 1 < b.size(); ++i)
    if (uchar(b[i]) == 0xFF && uchar(b[i + 1]) == 0xDA && ++seen == 2) return i;
  return -1;
}

const QSize kBox(192, 155);  // the largest cell of a 1920 x 1080 work area

}  // namespace

TEST(QuickThumbnail, DecisionTable) {
  Fixtures f;
  ASSERT_TRUE(f.dir.isValid());
  // A camera photo of 4:3 with a 160 x 120 preview, in every variation the rules tell apart.
  f.picture("camera.jpg", 400, 300);
  f.embed("camera.jpg", f.preview(160, 120));
  f.picture("wide.jpg", 450, 300);  // 3:2 with a 4:3 preview: bars
  f.embed("wide.jpg", f.preview(160, 120));
  f.picture("near.jpg", 404, 300);  // 1 % off the preview's aspect
  f.embed("near.jpg", f.preview(160, 120));
  f.picture("cropped.jpg", 412, 300);  // 3 % off: cropped after the preview was made
  f.embed("cropped.jpg", f.preview(160, 120));
  f.picture("turned6.jpg", 400, 300);
  f.embed("turned6.jpg", f.preview(160, 120), 6);
  f.picture("turned8.jpg", 400, 300);
  f.embed("turned8.jpg", f.preview(160, 120), 8);
  f.picture("progressive.jpg", 2000, 1500, "blue", true);
  f.picture("smallprog.jpg", 800, 600, "blue", true);  // its eighth is 100 x 75
  f.picture("progcamera.jpg", 2000, 1500, "blue", true);
  f.embed("progcamera.jpg", f.preview(160, 120));
  f.picture("progturned.jpg", 2000, 1500, "blue", true);
  f.orient("progturned.jpg", 6);
  f.picture("baseline.jpg", 2000, 1500);
  // A preview whose bytes are damaged after its header: the file's own picture still decodes.
  {
    f.picture("badpreview.jpg", 400, 300);
    QByteArray main = test::readFile(f.path("badpreview.jpg"));
    QByteArray preview = test::readFile(f.preview(160, 120));
    const QByteArray damaged = preview.left(preview.size() / 3);
    test::writeFile(f.dir.path(), "badpreview.jpg", test::samples::withExifThumbnail(main, damaged));
  }

  struct Row {
    const char* file;
    int quickLongSide;
    bool exact;      // false: the quick look was used
    QSize image;     // the thumbnail's pixels
    QSize natural;   // always the main picture's, upright
    QColor topLeft;  // which picture it came from, and how it was turned
  };
  const QColor blue(0, 0, 255), red(255, 0, 0), green(0, 255, 0);
  const Row rows[] = {
      {"camera.jpg", 134, false, {140, 105}, {400, 300}, red},  // the preview at 7/8: covers 134
      {"camera.jpg", 160, false, {160, 120}, {400, 300}, red},  // exactly covers
      {"camera.jpg", 161, true, {206, 155}, {400, 300}, blue},  // too small for the slot
      {"camera.jpg", 0, true, {206, 155}, {400, 300}, blue},    // no quick look asked
      {"wide.jpg", 134, true, {232, 155}, {450, 300}, blue},    // bars
      {"near.jpg", 134, false, {140, 105}, {404, 300}, red},
      {"cropped.jpg", 134, true, {212, 155}, {412, 300}, blue},
      {"badpreview.jpg", 134, true, {206, 155}, {400, 300}, blue},  // falls back, no placeholder
      {"turned6.jpg", 134, false, {105, 140}, {300, 400}, red},     // a quarter turn clockwise: red on top
      {"turned8.jpg", 134, false, {105, 140}, {300, 400}, green},   // the other way: green on top
      {"progressive.jpg", 134, false, {206, 155}, {2000, 1500}, blue},
      {"progressive.jpg", 300, true, {206, 155}, {2000, 1500}, blue},  // its eighth (250) is too small
      {"smallprog.jpg", 134, true, {206, 155}, {800, 600}, blue},
      {"progturned.jpg", 134, false, {188, 250}, {1500, 2000}, blue},  // its eighth, turned
      {"progcamera.jpg", 134, false, {140, 105}, {2000, 1500}, red},   // the preview comes first
      {"baseline.jpg", 134, true, {206, 155}, {2000, 1500}, blue},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.file) + " quick " + std::to_string(r.quickLongSide));
    const Picture p = pictures::loadHostFile(f.path(QString::fromLatin1(r.file)), kBox, r.quickLongSide);
    EXPECT_EQ(p.exact, r.exact);
    EXPECT_EQ(p.image.size(), r.image);
    EXPECT_EQ(p.pixels, r.natural);
    EXPECT_EQ(p.Width, pictures::himetricFromPixels(r.natural.width()));
    EXPECT_EQ(p.Height, pictures::himetricFromPixels(r.natural.height()));
    EXPECT_TRUE(near(p.image.pixel(4, 4), r.topLeft)) << std::hex << p.image.pixel(4, 4);
  }
  // The viewer's full decode never takes a quick look.
  const Picture full = pictures::loadHostFile(f.path("camera.jpg"));
  EXPECT_TRUE(full.exact);
  EXPECT_EQ(full.image.size(), QSize(400, 300));
}

TEST(QuickThumbnail, FirstScansLookLikeTheExactThumbnail) {
  Fixtures f;
  ASSERT_TRUE(f.dir.isValid());
  ASSERT_TRUE(run("convert", {"-seed", "3", "-size", "1600x1200", "plasma:", "-sampling-factor", "2x2", "-quality",
                              "90", f.path("plasma.jpg")}));
  ASSERT_TRUE(run("jpegtran", {"-progressive", "-outfile", f.path("plasma-p.jpg"), f.path("plasma.jpg")}));
  const Picture quick = pictures::loadHostFile(f.path("plasma-p.jpg"), kBox, 134);
  const Picture exact = pictures::loadHostFile(f.path("plasma-p.jpg"), kBox);
  ASSERT_FALSE(quick.exact);
  ASSERT_TRUE(exact.exact);
  // Its eighth (200 x 150) is a little smaller than the exact thumbnail, decoded at a quarter and
  // scaled: the slot stretches either. The same picture: on average within a few levels.
  EXPECT_EQ(quick.image.size(), QSize(200, 150));
  const QImage a = quick.image.scaled(exact.image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
  const QImage b = exact.image.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  EXPECT_LT(sum / (3.0 * a.width() * a.height()), 4.0);
}

TEST(QuickThumbnail, ProgressiveFileCutOffIsRefusedLikeAnyCutOffFile) {
  Fixtures f;
  ASSERT_TRUE(f.dir.isValid());
  f.picture("progressive.jpg", 2000, 1500, "blue", true);
  const QByteArray whole = test::readFile(f.path("progressive.jpg"));
  const qsizetype afterFirst = secondScan(whole);
  ASSERT_GT(afterFirst, 0);
  // Cut off right after its first scan, and in the middle of it: the page shows the placeholder
  // for both, with or without a quick look, and never crashes.
  for (qsizetype cut : {afterFirst, afterFirst / 2, afterFirst + 2}) {
    SCOPED_TRACE(cut);
    test::writeFile(f.dir.path(), "cut.jpg", whole.left(cut));
    EXPECT_THROW(pictures::loadHostFile(f.path("cut.jpg"), kBox, 134), PictureError);
    EXPECT_THROW(pictures::loadHostFile(f.path("cut.jpg"), kBox), PictureError);
  }
}

TEST(QuickThumbnail, ExactThumbnailsMatchTheReaderPixelForPixelAndProgressiveOnesLeaveOutScans) {
  Fixtures f;
  ASSERT_TRUE(f.dir.isValid());
  // Colour subsampled as cameras store it, full colour as ImageMagick stores quality 90, grey,
  // CMYK as print workflows leave it, and restart markers inside the scans.
  ASSERT_TRUE(run("convert", {"-seed", "5", "-size", "1600x1200", "plasma:", "-sampling-factor", "2x2", "-quality",
                              "90", f.path("420.jpg")}));
  ASSERT_TRUE(run("convert", {"-seed", "6", "-size", "1600x1200", "plasma:", "-sampling-factor", "1x1", "-quality",
                              "90", f.path("444.jpg")}));
  ASSERT_TRUE(run("convert", {f.path("420.jpg"), "-colorspace", "Gray", f.path("grey.jpg")}));
  ASSERT_TRUE(run("convert", {f.path("420.jpg"), "-colorspace", "CMYK", f.path("cmyk.jpg")}));
  ASSERT_TRUE(run("jpegtran", {"-progressive", "-outfile", f.path("p420.jpg"), f.path("420.jpg")}));
  ASSERT_TRUE(run("jpegtran", {"-progressive", "-outfile", f.path("p444.jpg"), f.path("444.jpg")}));
  ASSERT_TRUE(run("jpegtran", {"-progressive", "-outfile", f.path("pgrey.jpg"), f.path("grey.jpg")}));
  ASSERT_TRUE(run("jpegtran", {"-progressive", "-restart", "1", "-outfile", f.path("prst.jpg"), f.path("420.jpg")}));
  ASSERT_TRUE(run("jpegtran", {"-progressive", "-outfile", f.path("pcmyk.jpg"), f.path("cmyk.jpg")}));
  for (const char* name :
       {"420.jpg", "444.jpg", "grey.jpg", "cmyk.jpg", "p420.jpg", "p444.jpg", "pgrey.jpg", "prst.jpg", "pcmyk.jpg"}) {
    // Thumbnails decoded at an eighth (where progressive files leave scans out), and at a
    // quarter and three eighths of the picture.
    for (QSize target : {QSize(200, 150), QSize(180, 140), QSize(320, 240), QSize(500, 375)}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(target.width()));
      const QByteArray bytes = test::readFile(f.path(QString::fromLatin1(name)));
      const QImage decoded = jpeg::decodeScaled(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), target,
                                                jpeg::Budget::forFile(bytes.size(), 1600 * 1200, qint64(1) << 30));
      QImageReader reader(f.path(QString::fromLatin1(name)));
      reader.setScaledSize(target);
      const QImage expected = reader.read();
      ASSERT_FALSE(expected.isNull());
      ASSERT_EQ(decoded.size(), target);
      EXPECT_EQ(decoded.convertToFormat(expected.format()), expected);
    }
    // And in full, as the viewer decodes it.
    const QByteArray bytes = test::readFile(f.path(QString::fromLatin1(name)));
    const QImage full = jpeg::decodeFull(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(),
                                         jpeg::Budget::forFile(bytes.size(), 1600 * 1200, qint64(1) << 30));
    const QImage expected = QImageReader(f.path(QString::fromLatin1(name))).read();
    EXPECT_EQ(full.convertToFormat(expected.format()), expected) << name;
  }
}
