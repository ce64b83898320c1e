// The wall and the desktop's shared thumbnail cache: a page whose thumbnails are cached shows
// without decoding a picture, a first visit stores what it decoded (and what it could not),
// and a file changed since is decoded again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPushButton>

#include "app/forms.h"
#include "colour_pictures.h"
#include "decoding/PageDecoder.h"
#include "desktop/screen.h"
#include "desktop/twips.h"
#include "files/filesystem.h"
#include "files/thumbcache/thumbcache.h"
#include "pictures/picture.h"
#include "sample_pictures.h"
#include "state/Module1.h"
#include "testutil.h"
#include "viewer/PictureBox.h"
#include "viewer/frmPic.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

using namespace daxren;
using namespace daxren::test::samples;
namespace M = daxren::Module1;

namespace {

struct WallCacheTest : test::WindowTest {
  QTemporaryDir home;
  QByteArray saved = qgetenv("XDG_CACHE_HOME");
  WallCacheTest() {
    qputenv("XDG_CACHE_HOME", home.path().toUtf8());
    pictures::setThumbnailCache(true);
  }
  ~WallCacheTest() override {
    decoding::PageDecoder::waitForWorkers();
    pictures::setThumbnailCache(false);
    qputenv("XDG_CACHE_HOME", saved);
  }
  QString root() const { return home.path() + QStringLiteral("/thumbnails"); }
  // The size folder of this screen's slots: a maximised cell's long side.
  QString folder() const {
    const QSize box = decoding::thumbnailBox(M::workWidth, M::workHeight, twips::perPixelX(), twips::perPixelY());
    return thumbcache::folderName(*thumbcache::sizeCovering(std::max(box.width(), box.height())));
  }
  int folderPixels() const {
    const QSize box = decoding::thumbnailBox(M::workWidth, M::workHeight, twips::perPixelX(), twips::perPixelY());
    return thumbcache::pixels(*thumbcache::sizeCovering(std::max(box.width(), box.height())));
  }
  // n photos of 800 x 600 on drive C:, as a search lists them.
  QStringList photos(int n) {
    const QByteArray jpeg = encode(filled(800, 600, Qt::red), "jpeg", 50);
    QStringList list;
    for (int i = 1; i <= n; ++i) {
      const QString name = QStringLiteral("P%1.JPG").arg(i, 3, 10, QLatin1Char('0'));
      test::writeFile(tmp.path(), name, jpeg);
      list << QStringLiteral("C:\\") + name;
    }
    return list;
  }
  QByteArray host(const QString& drivePath) const { return fs::hostBytes(fs::resolve(drivePath)); }
  // A thumbnail as a file manager writes one.
  void plant(const QString& drivePath, QColor colour) {
    const QByteArray uri = thumbcache::fileUri(host(drivePath));
    QDir().mkpath(root() + QLatin1Char('/') + folder());
    QImage img = filled(folderPixels(), folderPixels() * 3 / 4, colour);
    img.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(uri));
    img.setText(QStringLiteral("Thumb::MTime"), QString::number(fs::identity(drivePath)->modifiedNs / 1000000000));
    QImageWriter w(root() + QLatin1Char('/') + folder() + QLatin1Char('/') + thumbcache::thumbnailName(uri), "png");
    ASSERT_TRUE(w.write(img));
  }
  static QRgb centre(const ImageBox* slot) {
    const QImage& img = slot->picture();
    return img.isNull() ? 0 : img.pixel(img.width() / 2, img.height() / 2);
  }
  frmMain* pageAgain() {
    frmMain* m = forms::frmMain().get();
    M::listPos = 0;
    m->DisplayPics();
    return m;
  }
};

}  // namespace

TEST_F(WallCacheTest, APageOfSeventyCachedThumbnailsShowsWithoutDecodingAPicture) {
  const QStringList list = photos(70);
  forms::frmMain()->Show();  // the work area, which gives the size folder
  for (const QString& p : list) plant(p, Qt::blue);
  forms::frmMain()->setPreparingAhead(false);
  const int before = pictures::testing::originalsDecoded();
  frmMain* m = test::showList(list);
  EXPECT_EQ(pictures::testing::originalsDecoded() - before, 0);
  EXPECT_EQ(m->exactPending(), 0);
  for (int i = 0; i < 70; ++i) {
    EXPECT_EQ(m->Image1[i]->Tag, list[i]) << i;
    EXPECT_EQ(centre(m->Image1[i]), QColor(Qt::blue).rgb()) << i;
    EXPECT_EQ(M::picWidth[i], pictures::himetricFromPixels(800)) << i;
  }
  // One photo rewritten since its thumbnail: only it is decoded, and shows itself.
  test::writeFile(tmp.path(), QStringLiteral("P007.JPG"), encode(filled(800, 600, Qt::green), "jpeg", 50));
  const QByteArray p7 = QFile::encodeName(tmp.filePath(QStringLiteral("P007.JPG")));
  const timespec later[2] = {{0, UTIME_OMIT}, {fs::identity(list[6])->modifiedNs / 1000000000 + 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p7.constData(), later, 0), 0);
  m = pageAgain();
  EXPECT_EQ(pictures::testing::originalsDecoded() - before, 1);
  EXPECT_GT(qGreen(centre(m->Image1[6])), 200);
  EXPECT_EQ(centre(m->Image1[5]), QColor(Qt::blue).rgb());
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(WallCacheTest, AFirstVisitStoresThePageAndItsFailuresForTheNextRun) {
  QStringList list = photos(69);
  test::writeFile(tmp.path(), QStringLiteral("BROKEN.JPG"), QByteArray("\xFF\xD8\xFF not a photo", 15));
  list.insert(3, QStringLiteral("C:\\BROKEN.JPG"));
  forms::frmMain()->Show();
  forms::frmMain()->setPreparingAhead(false);
  const int before = pictures::testing::originalsDecoded();
  frmMain* m = test::showList(list);
  EXPECT_EQ(pictures::testing::originalsDecoded() - before, 70);
  decoding::PageDecoder::waitForWorkers();  // the writes in the background

  // 69 thumbnails at the folder's size, each valid for its photo; one failure of our own.
  const QString dir = root() + QLatin1Char('/') + folder();
  EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 69);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const QString& p : list) {
    if (p.endsWith(QLatin1String("BROKEN.JPG"))) continue;
    const auto thumb = thumbcache::lookup(root(), host(p), *fs::identity(p), folderPixels());
    ASSERT_TRUE(thumb) << p.toStdString();
    EXPECT_EQ(thumb->size(), QSize(folderPixels(), folderPixels() * 3 / 4));
    const QString file = dir + QLatin1Char('/') + thumbcache::thumbnailName(thumbcache::fileUri(host(p)));
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  const QString failures = root() + QStringLiteral("/fail/daxren-%1.%2.%3")
                                        .arg(DAXREN_VERSION_MAJOR)
                                        .arg(DAXREN_VERSION_MINOR)
                                        .arg(DAXREN_VERSION_PATCH);
  EXPECT_EQ(QDir(failures).entryList(QDir::Files).size(), 1);

  // The next run: nothing decoded, the broken one's placeholder included.
  const int second = pictures::testing::originalsDecoded();
  m = pageAgain();
  EXPECT_EQ(pictures::testing::originalsDecoded() - second, 0);
  EXPECT_TRUE(m->Image1[3]->Tag.isEmpty());
  EXPECT_EQ(m->Image1[3]->picture().size(), pictures::placeholder().image.size());
  EXPECT_EQ(m->Image1[4]->Tag, list[4]);
  EXPECT_GT(qRed(centre(m->Image1[4])), 200);
  EXPECT_TRUE(log.messages.empty());
}

// On a screen whose profile the desktop publishes, the wall and the viewer paint in the screen's
// colours; the pictures themselves, the shared cache and the clipboard stay sRGB.
TEST_F(WallCacheTest, OnAScreenWithItsOwnProfilePicturesArePaintedInItsColoursAndKeptInSrgb) {
  const QByteArray screen = test::colours::profileFile("AdobeRGB1998.icc");
  ASSERT_FALSE(screen.isEmpty()) << "colord-data's profiles (scripts/deps.sh installs them)";
  const QColor srgb(200, 60, 40);
  QImage one(1, 1, QImage::Format_RGB32);
  one.fill(srgb);
  const QColor onScreen = test::colours::inSpace(one, screen).pixelColor(0, 0);
  ASSERT_GT(std::abs(onScreen.red() - srgb.red()) + std::abs(onScreen.green() - srgb.green()), 20);
  const auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
           std::abs(a.blue() - b.blue()) <= 1;
  };
  const auto middle = [](const QImage& img) { return img.pixelColor(img.width() / 2, img.height() / 2); };
  test::writeFile(tmp.path(), QStringLiteral("A.BMP"), encode(filled(800, 600, srgb), "BMP"));
  setScreenProfileOverride(screen);
  struct Clear {
    ~Clear() { setScreenProfileOverride(std::nullopt); }
  } clear;
  forms::frmMain()->Show();
  forms::frmMain()->setPreparingAhead(false);
  frmMain* m = test::showList({QStringLiteral("C:\\A.BMP")});
  EXPECT_EQ(middle(m->Image1[0]->picture()), srgb);
  EXPECT_TRUE(near(middle(m->Image1[0]->grab().toImage()), onScreen))
      << middle(m->Image1[0]->grab().toImage()).name().toStdString();
  decoding::PageDecoder::waitForWorkers();  // the cache's write in the background
  const auto thumb = thumbcache::lookup(root(), host(QStringLiteral("C:\\A.BMP")),
                                        *fs::identity(QStringLiteral("C:\\A.BMP")), folderPixels());
  ASSERT_TRUE(thumb);
  EXPECT_EQ(middle(*thumb), srgb);
  test::viewSlot(0, [&](frmPic* v) {
    EXPECT_EQ(middle(v->Picture1->picture()), srgb);
    EXPECT_TRUE(near(middle(v->Picture1->grab().toImage()), onScreen));
    v->cmdClpBd->click();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data && data->hasImage());
    EXPECT_EQ(middle(qvariant_cast<QImage>(data->imageData())), srgb);
    // The screen's profile taken away: the picture's own colours again.
    setScreenProfileOverride(QByteArray());
    EXPECT_EQ(middle(v->Picture1->grab().toImage()), srgb);
  });
  EXPECT_EQ(middle(m->Image1[0]->grab().toImage()), srgb);
}

// A first visit resolves each picture's drive path once for its look-up and decode, and once
// more when its entry is written behind the page, after which it checks the file is unchanged.
TEST_F(WallCacheTest, AFirstVisitWalksEachPicturesFoldersOnceForItsDecodeAndOnceForItsEntry) {
  const QStringList list = photos(12);
  forms::frmMain()->Show();
  forms::frmMain()->setPreparingAhead(false);
  // The list as a search leaves it, each file spelled as on disk.
  for (int i = 0; i < list.size(); ++i) {
    M::picList[i + 1] = list[i];
    M::picFile[i + 1] = test::spelledOnDisk(list[i]);
  }
  M::picCount = int(list.size());
  M::listPos = 0;
  const int before = fs::resolvesWalked();
  forms::frmMain()->DisplayPics();
  const int page = fs::resolvesWalked() - before;
  decoding::PageDecoder::waitForWorkers();  // the writes in the background
  EXPECT_EQ(page, 12);
  EXPECT_EQ(fs::resolvesWalked() - before, 24);
  EXPECT_EQ(QDir(root() + QLatin1Char('/') + folder()).entryList(QDir::Files).size(), 12);
}

// A photo that carries Adobe RGB's profile goes to the shared cache in sRGB, as the wall shows it.
TEST_F(WallCacheTest, ATaggedPhotoIsStoredInTheCacheInSrgb) {
  const QByteArray adobe = test::colours::profileFile("AdobeRGB1998.icc");
  ASSERT_FALSE(adobe.isEmpty()) << "colord-data's profiles (scripts/deps.sh installs them)";
  const QImage big = test::colours::original().scaled(960, 640, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  test::writeFile(tmp.path(), QStringLiteral("T.JPG"), test::colours::taggedJpeg(adobe, 65519, big));
  forms::frmMain()->Show();
  forms::frmMain()->setPreparingAhead(false);
  test::showList({QStringLiteral("C:\\T.JPG")});
  decoding::PageDecoder::waitForWorkers();  // the cache's write in the background
  const QString path = QStringLiteral("C:\\T.JPG");
  const auto thumb = thumbcache::lookup(root(), host(path), *fs::identity(path), folderPixels());
  ASSERT_TRUE(thumb);
  const QImage expected = big.scaled(thumb->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  EXPECT_LT(test::colours::meanDeltaE(*thumb, expected), 1.5);
  // Stored raw, the Adobe RGB numbers would be plainly off: the check above can fail.
  EXPECT_GT(test::colours::meanDeltaE(test::colours::inSpace(expected, adobe), expected), 2.0);
}
