// Thumbnail decodes and the desktop's shared cache: a valid cached thumbnail of the size folder
// that covers the box stands in for the decode (with the natural size from the picture's own
// header), anything doubtful is passed over, and without one the picture is decoded at the
// folder's size so that it can be stored there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QTemporaryDir>
#include <optional>

#include "files/filesystem.h"
#include "files/thumbcache/thumbcache.h"
#include "files/thumbcache/thumbstore.h"
#include "hostile_rasters.h"
#include "pictures/picture.h"
#include "sample_pictures.h"

using namespace daxren;
using namespace daxren::test::samples;

namespace {

// The cache in a folder of its own, turned on for the test.
struct CacheScope {
  QTemporaryDir home;
  QByteArray saved = qgetenv("XDG_CACHE_HOME");
  CacheScope() {
    qputenv("XDG_CACHE_HOME", home.path().toUtf8());
    pictures::setThumbnailCache(true);
  }
  ~CacheScope() {
    pictures::setThumbnailCache(false);
    qputenv("XDG_CACHE_HOME", saved);
  }
  QString root() const { return home.path() + QStringLiteral("/thumbnails"); }
};

qint64 mtimeOf(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_mtim.tv_sec;
}

// A thumbnail as a file manager writes one: a PNG with Thumb::URI and Thumb::MTime, in folder.
void plant(const QString& root, const QString& folder, const QString& picture, const QImage& thumb,
           std::optional<qint64> mtime = std::nullopt) {
  const QByteArray uri = thumbcache::fileUri(QFile::encodeName(picture));
  QDir().mkpath(root + QLatin1Char('/') + folder);
  QImage img = thumb;
  img.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(uri));
  img.setText(QStringLiteral("Thumb::MTime"), QString::number(mtime.value_or(mtimeOf(picture))));
  QImageWriter w(root + QLatin1Char('/') + folder + QLatin1Char('/') + thumbcache::thumbnailName(uri), "png");
  ASSERT_TRUE(w.write(img));
}

QRgb centre(const QImage& img) { return img.pixel(img.width() / 2, img.height() / 2); }

// A red 2000 x 1500 photo in the cache's home.
QString redPhoto(const CacheScope& cache) {
  const QString photo = cache.home.filePath(QStringLiteral("photo.jpg"));
  QFile f(photo);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(encode(filled(2000, 1500, Qt::red), "jpeg", 60));
  return photo;
}

}  // namespace

TEST(CachedPictures, TheSizeFolderCoveringTheBoxIsTakenAtScaleOneAndTwo) {
  CacheScope cache;
  const QString photo = redPhoto(cache);
  // Each folder's thumbnail in a colour of its own, at its folder's size.
  const QList<std::pair<QString, QColor>> folders = {{QStringLiteral("normal"), Qt::green},
                                                     {QStringLiteral("large"), Qt::blue},
                                                     {QStringLiteral("x-large"), Qt::yellow},
                                                     {QStringLiteral("xx-large"), Qt::cyan}};
  for (int k = 0; k < folders.size(); ++k) {
    const int px = 128 << k;
    plant(cache.root(), folders[k].first, photo, filled(px, px * 3 / 4, folders[k].second));
  }
  // The box's long side in device pixels: 192 and 384 are a maximised cell at scale 1 and 2.
  const struct {
    int longSide;
    std::optional<QColor> taken;  // nothing: decoded from the file
  } cases[] = {{100, Qt::green},  {128, Qt::green}, {129, Qt::blue},  {192, Qt::blue},     {384, Qt::yellow},
               {512, Qt::yellow}, {700, Qt::cyan},  {1024, Qt::cyan}, {1100, std::nullopt}};
  for (const auto& c : cases) {
    const Picture p = pictures::loadHostFile(photo, QSize(c.longSide, c.longSide * 3 / 4));
    SCOPED_TRACE(c.longSide);
    EXPECT_TRUE(p.exact);
    EXPECT_EQ(p.pixels, QSize(2000, 1500));
    EXPECT_EQ(p.Width, pictures::himetricFromPixels(2000));
    EXPECT_EQ(p.format, QByteArray("jpeg"));
    EXPECT_EQ(p.cached, c.taken.has_value());
    if (c.taken) {
      EXPECT_EQ(centre(p.image), c.taken->rgb());
    } else {  // the photo's own red
      EXPECT_GT(qRed(centre(p.image)), 200);
      EXPECT_LT(qBlue(centre(p.image)), 60);
    }
  }
}

// The picture's header is read from its first page when it lies there, and from the file
// otherwise: a JPEG behind a camera's preview of some 25 KB (turned a quarter by its EXIF block), a
// bitmap and a GIF still take their cached thumbnails, with the size their headers give.
TEST(CachedPictures, TheHeaderIsReadWhereverItLiesInTheFile) {
  CacheScope cache;
  QImage noise(200, 150, QImage::Format_RGB32);
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb(x * 37 % 256, y * 91 % 256, (x ^ y) % 256));
  const QByteArray preview = encode(noise, "jpeg", 100);
  ASSERT_GT(preview.size(), 16 * 1024);  // past the first page, and within an APP1 segment
  ASSERT_LT(preview.size(), 60 * 1024);
  const struct {
    const char* name;
    QByteArray bytes;
    QSize natural;  // upright
  } cases[] = {
      {"plain.jpg", encode(filled(2000, 1500, Qt::red), "jpeg", 60), {2000, 1500}},
      {"camera.jpg", withExifThumbnail(encode(filled(2000, 1500, Qt::red), "jpeg", 60), preview, 6), {1500, 2000}},
      {"plain.bmp", encode(filled(1200, 900, Qt::red), "BMP"), {1200, 900}},
      {"plain.gif", gif(1200, 900, {1}), {1200, 900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = cache.home.filePath(QLatin1String(c.name));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.bytes);
    f.close();
    plant(cache.root(), QStringLiteral("large"), path,
          filled(c.natural.scaled(256, 256, Qt::KeepAspectRatio).width(),
                 c.natural.scaled(256, 256, Qt::KeepAspectRatio).height(), Qt::blue));
    const Picture p = pictures::loadHostFile(path, QSize(192, 192));
    EXPECT_TRUE(p.cached);
    EXPECT_EQ(p.pixels, c.natural);
    EXPECT_EQ(centre(p.image), QColor(Qt::blue).rgb());
  }
}

TEST(CachedPictures, ADoubtfulThumbnailIsPassedOverAndThePictureDecodedAtItsFoldersSize) {
  CacheScope cache;
  // Stored 400 x 300, turned a quarter by its camera: upright it is 300 x 400.
  const QString photo = cache.home.filePath(QStringLiteral("turned photo.jpg"));
  const auto write = [&](const QByteArray& bytes) {
    QFile f(photo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  };
  write(withOrientation(encode(filled(400, 300, Qt::red), "jpeg", 60), 6));
  const QSize box(192, 150);
  const auto load = [&] { return pictures::loadHostFile(photo, box); };

  // Nothing cached: decoded upright at the large folder's size (filling the box takes 256
  // rows), so that the wall's picture can be stored there.
  Picture p = load();
  EXPECT_FALSE(p.cached);
  EXPECT_EQ(p.image.size(), QSize(192, 256));
  EXPECT_EQ(p.pixels, QSize(300, 400));

  const struct {
    const char* what;
    QSize size;
    std::optional<qint64> mtimeShift;
    bool taken;
  } cases[] = {
      {"upright, as the standard's writers store it", {192, 256}, 0, true},
      {"sideways: stored without the turn, or another picture's", {256, 192}, 0, false},
      {"smaller than the decode it would replace", {96, 128}, 0, false},
      {"the file is newer than its thumbnail", {192, 256}, -5, false},
      {"the thumbnail claims a later file", {192, 256}, 5, false},
  };
  const int before = pictures::testing::originalsDecoded();
  int decodes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plant(cache.root(), QStringLiteral("large"), photo, filled(c.size.width(), c.size.height(), Qt::blue),
          mtimeOf(photo) + *c.mtimeShift);
    p = load();
    EXPECT_EQ(p.cached, c.taken);
    EXPECT_EQ(p.pixels, QSize(300, 400));
    EXPECT_EQ(p.image.size(), c.taken ? c.size : QSize(192, 256));
    decodes += c.taken ? 0 : 1;
  }
  EXPECT_EQ(pictures::testing::originalsDecoded() - before, decodes);
}

TEST(CachedPictures, AMissingOrUnusableCacheChangesNothing) {
  CacheScope cache;
  const QString picture = cache.home.filePath(QStringLiteral("p.bmp"));
  QFile f(picture);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(encode(filled(640, 480, Qt::red), "bmp"));
  f.close();
  // No thumbnails folder at all: decoded at the large folder's size, where without the cache
  // it fills the box.
  Picture p = pictures::loadHostFile(picture, QSize(192, 150));
  EXPECT_FALSE(p.cached);
  EXPECT_EQ(p.image.size(), QSize(256, 192));
  pictures::setThumbnailCache(false);
  EXPECT_EQ(pictures::loadHostFile(picture, QSize(192, 150)).image.size(), QSize(200, 150));
  pictures::setThumbnailCache(true);
  // A cache folder that is a file, and a thumbnail that is a folder.
  QFile blocker(cache.root());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(pictures::loadHostFile(picture, QSize(192, 150)).cached);
  QFile::remove(cache.root());
  const QByteArray uri = thumbcache::fileUri(QFile::encodeName(picture));
  QDir().mkpath(cache.root() + QStringLiteral("/large/") + thumbcache::thumbnailName(uri));
  p = pictures::loadHostFile(picture, QSize(192, 150));
  EXPECT_FALSE(p.cached);
  EXPECT_EQ(qRed(centre(p.image)), 255);
  // A picture inside the cache is never looked up there.
  const QString inside = cache.root() + QStringLiteral("/large/p.bmp");
  QFile::copy(picture, inside);
  plant(cache.root(), QStringLiteral("large"), inside, filled(256, 192, Qt::blue));
  EXPECT_FALSE(pictures::loadHostFile(inside, QSize(192, 150)).cached);
}

TEST(CachedPictures, PngBombsInTheCacheAreReadWithinTheCapsOrPassedOver) {
  // Each bomb planted with valid keys as the photo's thumbnail, as its failure entry, and as the
  // entry a rename carries: within the caps it is a thumbnail like any other (its other text
  // never opened); past them it is no entry, and the photo is decoded from its file.
  CacheScope cache;
  const QString photo = redPhoto(cache);
  const fs::FileIdentity identity{0, 0, QFileInfo(photo).size(), mtimeOf(photo) * 1000000000};
  const QSize box(192, 155);  // decoded at 256 x 192, the large folder's size
  const QByteArray host = QFile::encodeName(photo);
  const QByteArray uri = thumbcache::fileUri(host);
  const QByteArray keys =
      test::hostile::pngChunk("tEXt", "Thumb::URI" + QByteArray(1, '\0') + uri) +
      test::hostile::pngChunk("tEXt", "Thumb::MTime" + QByteArray(1, '\0') + QByteArray::number(mtimeOf(photo)));
  const QString name = thumbcache::thumbnailName(uri);
  const QString large = cache.root() + QStringLiteral("/large/") + name;
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  };
  for (const test::hostile::PngBomb& bomb : test::hostile::pngBombs()) {
    SCOPED_TRACE(bomb.name);
    QDir(cache.root()).removeRecursively();
    const QByteArray thumb =
        test::hostile::pngWithChunks(encode(filled(256, 192, Qt::green), "png"), keys + bomb.chunks);
    write(large, thumb);
    Picture pic = pictures::loadHostFile(photo, box);
    EXPECT_EQ(pic.cached, bomb.cachedTaken);
    EXPECT_EQ(centre(pic.image) == QColor(Qt::green).rgb(), bomb.cachedTaken);
    EXPECT_TRUE(pic.image.textKeys().isEmpty());

    // Carried by a rename when it is an entry, dropped otherwise; the photo's own name again
    // after it, so the next case finds it where it was.
    const QString moved = cache.home.filePath(QStringLiteral("moved.jpg"));
    ASSERT_TRUE(QFile::rename(photo, moved));
    write(large, thumb);
    thumbcache::moved(cache.root(), host, identity, QFile::encodeName(moved), identity);
    EXPECT_EQ(thumbcache::lookup(cache.root(), QFile::encodeName(moved), identity, 256).has_value(), bomb.cachedTaken);
    ASSERT_TRUE(QFile::rename(moved, photo));

    // As our own failure entry: honoured within the caps, passed over past them.
    QDir(cache.root()).removeRecursively();
    ASSERT_TRUE(thumbcache::storeFailure(cache.root(), host, identity));
    const QStringList fails = QDir(cache.root() + QStringLiteral("/fail")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(fails.size(), 1);
    const QString entry = cache.root() + QStringLiteral("/fail/") + fails[0] + QLatin1Char('/') + name;
    QFile read(entry);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    const QByteArray failure = read.readAll();
    read.close();
    write(entry, test::hostile::pngWithChunks(failure, bomb.chunks));
    EXPECT_EQ(thumbcache::failedBefore(cache.root(), host, identity), bomb.cachedTaken);
    if (!bomb.cachedTaken) {
      EXPECT_FALSE(pictures::loadHostFile(photo, box).isEmpty());
    }
  }
}
