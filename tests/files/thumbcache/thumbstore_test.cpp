// The shared thumbnail cache, written: what we store is what every reader (ours, libpng's,
// exiftool) finds, only where it belongs, and a cache we cannot write is left as it was.
#include "files/thumbcache/thumbstore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>
#include <optional>
#include <vector>

#include "testutil.h"

using namespace daxren;
using namespace daxren::thumbcache;

namespace {

const QByteArray kVersion = QByteArray::number(DAXREN_VERSION_MAJOR) + '.' + QByteArray::number(DAXREN_VERSION_MINOR) +
                            '.' + QByteArray::number(DAXREN_VERSION_PATCH);

const QString kFailFolder = "fail/daxren-" + QString::fromLatin1(kVersion);
const QString kSoftware = "DaxRen " + QString::fromLatin1(kVersion);

QByteArray enc(const QString& p) { return QFile::encodeName(p); }

mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::lstat(enc(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every entry under dir with its kind, mode and size, links not followed, a line each:
// "nothing else changed" compares two of these.
std::string treeOf(const QString& dir) {
  QStringList out;
  QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st {};
    ::lstat(enc(path).constData(), &st);
    out << QStringLiteral("%1 %2 %3").arg(path.mid(dir.size())).arg(st.st_mode, 0, 8).arg(st.st_size);
  }
  out.sort();
  return out.join('\n').toStdString();
}

QStringList namesIn(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The text chunks of a PNG, in order: type, keyword, and the value of an uncompressed tEXt.
struct Text {
  QByteArray type, key, value;
};
std::vector<Text> textsOf(const QByteArray& png) {
  std::vector<Text> out;
  for (qsizetype pos = 8; pos + 12 <= png.size();) {
    const auto length = static_cast<qsizetype>(qFromBigEndian<quint32>(png.constData() + pos));
    const QByteArray type = png.mid(pos + 4, 4), body = png.mid(pos + 8, length);
    if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
      const qsizetype nul = body.indexOf('\0');
      out.push_back({type, body.left(nul), type == "tEXt" ? body.mid(nul + 1) : QByteArray()});
    }
    pos += 12 + length;
  }
  return out;
}
std::optional<QByteArray> plainText(const QByteArray& png, const QByteArray& key) {
  std::optional<QByteArray> found;
  for (const Text& t : textsOf(png)) {
    if (t.key != key) continue;
    if (found || t.type != "tEXt") return std::nullopt;  // once, and plain
    found = t.value;
  }
  return found;
}

QImage solid(int w, int h, QRgb color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

// Runs check in a child process that may not grow a file past bytes, as on a full disk.
bool withFilesLimitedTo(rlim_t bytes, const std::function<bool()>& check) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
    const struct rlimit limit { bytes, bytes };
    const bool ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 && check();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each test has a cache of its own, in a folder that does not exist yet; the real one is never touched.
struct ThumbStore : ::testing::Test {
  QTemporaryDir tmp;
  QString home, root;
  std::optional<QByteArray> savedCacheHome;
  const QByteArray picture = "/home/ann/Pictures/Holiday 2019/beach #1.jpg";
  fs::FileIdentity file{1, 2, 2'345'678, 1'700'000'000'987'654'321};

  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    if (qEnvironmentVariableIsSet("XDG_CACHE_HOME")) savedCacheHome = qgetenv("XDG_CACHE_HOME");
    home = tmp.path() + "/cache";
    qputenv("XDG_CACHE_HOME", enc(home));
    root = cacheRoot();
    ASSERT_EQ(root, home + "/thumbnails");
  }
  void TearDown() override {
    if (savedCacheHome)
      qputenv("XDG_CACHE_HOME", *savedCacheHome);
    else
      qunsetenv("XDG_CACHE_HOME");
  }

  QString placeOf(const QString& folder, const QByteArray& path = {}) const {
    return root + "/" + folder + "/" + thumbnailName(fileUri(path.isEmpty() ? picture : path));
  }
  static fs::FileIdentity changed(fs::FileIdentity f, qint64 ns, qint64 bytes = 0) {
    f.modifiedNs += ns;
    f.size += bytes;
    return f;
  }
};

TEST_F(ThumbStore, WhatIsStoredIsFoundUntilTheFileChanges) {
  const struct {
    QSize size;
    const char* folder;
  } cases[] = {{{128, 96}, "normal"}, {{200, 256}, "large"}, {{512, 512}, "x-large"}, {{1024, 7}, "xx-large"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const int longSide = std::max(c.size.width(), c.size.height());
    ASSERT_TRUE(store(root, picture, file, solid(c.size.width(), c.size.height(), qRgb(200, 40, 10)), {4000, 3000}));
    const std::optional<QImage> found = lookup(root, picture, file, longSide);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), c.size);
    EXPECT_EQ(found->pixel(c.size.width() - 1, c.size.height() - 1), qRgb(200, 40, 10));

    EXPECT_FALSE(lookup(root, picture, changed(file, 1'000'000'000), longSide));  // modified since
    EXPECT_FALSE(lookup(root, picture, changed(file, 0, 1), longSide));           // another size
    EXPECT_FALSE(lookup(root, "/home/ann/Pictures/other.jpg", file, longSide));

    // Stored again: replaced whole, and only the final name is ever left in the folder.
    ASSERT_TRUE(store(root, picture, file, solid(c.size.width(), c.size.height(), qRgb(0, 90, 0)), {}));
    EXPECT_EQ(lookup(root, picture, file, longSide)->pixel(0, 0), qRgb(0, 90, 0));
    EXPECT_EQ(namesIn(root + "/" + c.folder), QStringList{QFileInfo(placeOf(c.folder)).fileName()});
    EXPECT_EQ(modeOf(placeOf(c.folder)), 0600u);
    EXPECT_EQ(modeOf(root + "/" + c.folder), 0700u);
  }
  // The cache's folder and the one above it did not exist: both made, for this user alone.
  EXPECT_EQ(modeOf(home), 0700u);
  EXPECT_EQ(modeOf(root), 0700u);
}

TEST_F(ThumbStore, OnlyExactSizesOfFilesOutsideTheCache) {
  const struct {
    const char* what;
    QImage image;
  } sizes[] = {
      {"long side 127", solid(127, 100, 0)},         {"long side 129", solid(64, 129, 0)},
      {"long side 1025", solid(1025, 1, 0)},         {"long side 2048", solid(2048, 2048, 0)},
      {"smaller than every size", solid(64, 64, 0)}, {"no picture", QImage()},
  };
  for (const auto& c : sizes) EXPECT_FALSE(store(root, picture, file, c.image, {4000, 3000})) << c.what;

  const struct {
    const char* what;
    QByteArray path;
    QString root;
  } places[] = {
      {"a relative path", "home/ann/beach.jpg", root},
      {"a file inside the cache", enc(root + "/normal/0123456789abcdef0123456789abcdef.png"), root},
      {"the cache itself", enc(root), root},
      {"a path holding a NUL", QByteArray("/home/ann/a\0b.jpg", 17), root},
      {"no cache", picture, QString()},
      {"a relative cache", picture, "cache/thumbnails"},
  };
  for (const auto& c : places) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(store(c.root, c.path, file, solid(128, 128, 0), {4000, 3000}));
    EXPECT_FALSE(storeFailure(c.root, c.path, file));
    EXPECT_FALSE(failedBefore(c.root, c.path, file));
  }
  EXPECT_FALSE(QFileInfo::exists(home));  // not even a folder made
}

TEST_F(ThumbStore, KeysArePlainTextThatOtherProgramsRead) {
  // A name whose URI is long and escaped (Qt's writer would compress it), a source that carries
  // a text of its own, and a time before 1970 within a second (rounded down, as stat gives it).
  const QByteArray path = "/home/ann/Pictures/Ferien in Z\xc3\xbcrich 2019/Strand am Morgen #1.jpg";
  QImage thumbnail = solid(128, 96, qRgb(1, 2, 3));
  thumbnail.setText("Comment", QString(60, u'x'));
  const struct {
    qint64 modifiedNs;
    const char* mtime;
  } times[] = {{1'700'000'000'987'654'321, "1700000000"}, {-1'500'000'000, "-2"}, {0, "0"}};
  for (const auto& t : times) {
    SCOPED_TRACE(t.mtime);
    fs::FileIdentity f = file;
    f.modifiedNs = t.modifiedNs;
    ASSERT_TRUE(store(root, path, f, thumbnail, {4000, 3000}));
    const QByteArray png = test::readFile(placeOf("normal", path));
    EXPECT_EQ(plainText(png, "Thumb::URI"), fileUri(path));
    EXPECT_EQ(plainText(png, "Thumb::MTime"), QByteArray(t.mtime));
    EXPECT_EQ(plainText(png, "Thumb::Size"), QByteArray("2345678"));
    EXPECT_EQ(plainText(png, "Thumb::Image::Width"), QByteArray("4000"));
    EXPECT_EQ(plainText(png, "Thumb::Image::Height"), QByteArray("3000"));
    EXPECT_EQ(plainText(png, "Software"), "DaxRen " + kVersion);
    EXPECT_EQ(textsOf(png).size(), 6u);  // the source's own text is not carried

    // libpng (as GLib's readers use it) takes the chunks, CRCs checked.
    QBuffer buffer;
    buffer.setData(png);
    QImageReader reader(&buffer, "png");
    const QImage read = reader.read();
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.text("Thumb::URI").toLatin1(), fileUri(path));
    EXPECT_EQ(read.text("Thumb::MTime").toLatin1(), QByteArray(t.mtime));
  }

  // A size left out when the picture's own is not known.
  ASSERT_TRUE(store(root, path, file, thumbnail, {}));
  EXPECT_FALSE(plainText(test::readFile(placeOf("normal", path)), "Thumb::Image::Width"));

  // exiftool, a reader written apart from every thumbnailer.
  const QString exiftool = QStandardPaths::findExecutable("exiftool");
  if (exiftool.isEmpty()) GTEST_SKIP() << "exiftool is not installed";
  ASSERT_TRUE(store(root, path, file, thumbnail, {4000, 3000}));
  QProcess run;
  run.start(exiftool, {"-a", "-G1", "-s", placeOf("normal", path)});
  ASSERT_TRUE(run.waitForFinished(30000));
  const QByteArray out = run.readAllStandardOutput();
  EXPECT_EQ(run.exitCode(), 0) << out.constData();
  for (const QByteArray& line :
       {QByteArray("ThumbURI                        : ") + fileUri(path),
        QByteArray("ThumbMTime                      : 1700000000"),
        QByteArray("ThumbSize                       : 2345678"), QByteArray("ThumbImageWidth                 : 4000"),
        QByteArray("ThumbImageHeight                : 3000"), "Software                        : DaxRen " + kVersion})
    EXPECT_TRUE(out.contains(line)) << line.constData() << "\nin\n" << out.constData();
  EXPECT_FALSE(out.contains("Warning")) << out.constData();
}

TEST_F(ThumbStore, ACacheThatCannotBeWrittenIsLeftAsItWas) {
  const QImage thumbnail = [] {  // noise: a PNG far larger than the full disk's room
    QImage image(128, 128, QImage::Format_RGB32);
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) image.setPixel(x, y, QRandomGenerator::global()->generate());
    return image;
  }();
  const QString elsewhere = tmp.path() + "/elsewhere";
  const struct {
    const char* what;
    std::function<void()> setUp;
    std::function<bool(const std::function<bool()>&)> run;
    bool wholeCache;  // failure entries refused too
  } cases[] = {
      {"a size folder that links elsewhere",
       [&] {
         test::makeDir(root, ".");
         test::makeDir(elsewhere, ".");
         ASSERT_TRUE(QFile::link(elsewhere, root + "/normal"));
         ASSERT_TRUE(QFile::link(elsewhere, root + "/fail"));
       },
       nullptr, true},
      {"a file in place of the size folder", [&] { test::writeFile(root, "normal", "not a folder"); }, nullptr, false},
      {"a file in place of the cache", [&] { test::writeFile(home, "thumbnails", "not a folder"); }, nullptr, true},
      {"a folder in place of the thumbnail", [&] { test::makeDir(placeOf("normal"), "."); }, nullptr, false},
      {"a full disk",
       [&] {
         test::makeDir(root, "normal");
         test::makeDir(root, kFailFolder);
       },
       [](const std::function<bool()>& check) { return withFilesLimitedTo(100, check); }, true},
      {"a read-only cache",
       [&] {
         // Made by the user, who then took the write permission away (root would pass through
         // it, so the store runs as an ordinary user who owns the cache).
         test::makeDir(root, ".");
         for (const QString& p : {tmp.path(), home}) ::chmod(enc(p).constData(), 0755);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(enc(root).constData(), 65534, 65534), 0);
         }
         ASSERT_EQ(::chmod(enc(root).constData(), 0500), 0);
       },
       test::asOrdinaryUser, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(home).removeRecursively();
    QDir(elsewhere).removeRecursively();
    c.setUp();
    const std::string before = treeOf(tmp.path());
    const auto refused = [&] {
      return !store(root, picture, file, thumbnail, {}) && !(c.wholeCache && storeFailure(root, picture, file));
    };
    EXPECT_TRUE(c.run ? c.run(refused) : refused());
    EXPECT_EQ(treeOf(tmp.path()), before);
    ::chmod(enc(root).constData(), 0700);
  }
}

TEST_F(ThumbStore, FailureEntriesHoldWhileTheFileStaysTheSame) {
  ASSERT_TRUE(storeFailure(root, picture, file));
  const QString entry = placeOf(kFailFolder);
  EXPECT_EQ(namesIn(root), QStringList{"fail"});  // no thumbnail of any size
  EXPECT_EQ(namesIn(root + "/" + kFailFolder), QStringList{QFileInfo(entry).fileName()});
  EXPECT_EQ(modeOf(entry), 0600u);
  EXPECT_EQ(modeOf(root + "/fail"), 0700u);
  EXPECT_EQ(modeOf(root + "/" + kFailFolder), 0700u);
  const QByteArray png = test::readFile(entry);
  EXPECT_EQ(QImage::fromData(png, "png").size(), QSize(1, 1));
  EXPECT_EQ(plainText(png, "Thumb::MTime"), QByteArray("1700000000"));

  EXPECT_TRUE(failedBefore(root, picture, file));
  EXPECT_TRUE(failedBefore(root, picture, changed(file, 10'000'000)));  // within the same second
  EXPECT_FALSE(failedBefore(root, picture, changed(file, 1'000'000'000)));
  EXPECT_FALSE(failedBefore(root, picture, changed(file, 0, -1)));
  EXPECT_FALSE(failedBefore(root, "/home/ann/Pictures/other.jpg", file));

  // Another program's failure folder is not ours, nor is an entry that lies about its file.
  ASSERT_TRUE(QDir().rename(root + "/" + kFailFolder, root + "/fail/gnome-thumbnail-factory"));
  EXPECT_FALSE(failedBefore(root, picture, file));
  ASSERT_TRUE(storeFailure(root, "/home/ann/Pictures/other.jpg", file));
  ASSERT_TRUE(QFile::rename(placeOf(kFailFolder, "/home/ann/Pictures/other.jpg"), entry));
  EXPECT_FALSE(failedBefore(root, picture, file));
}

TEST_F(ThumbStore, AMoveCarriesWhatStillHoldsAndDropsTheRest) {
  const QByteArray from = picture, to = "/media/ann/USB/beach.jpg";
  // Moved to a disk that keeps whole seconds (the size stays, the time loses its fraction).
  const fs::FileIdentity before = file;
  fs::FileIdentity after{9, 10, file.size, 1'700'000'000'000'000'000};

  // normal: ours. large: another program's, written by Qt with its URI compressed and keys of
  // its own. x-large: made before the file last changed. xx-large: none for the file, but one
  // for whatever was at the new path before, which would pass for the moved file.
  ASSERT_TRUE(store(root, from, before, solid(128, 96, qRgb(9, 8, 7)), {4000, 3000}));
  {
    QImage other = solid(256, 192, qRgb(1, 2, 3));
    other.setText("Thumb::URI", QString::fromLatin1(fileUri(from)));
    other.setText("Thumb::MTime", "1700000000");
    other.setText("Thumb::Mimetype", "image/jpeg");
    other.setText("Software", "Another Program");
    test::writeFile(root, "large/" + thumbnailName(fileUri(from)), [&] {
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      EXPECT_TRUE(other.save(&buffer, "png"));
      return bytes;
    }());
  }
  ASSERT_TRUE(store(root, from, changed(before, -5'000'000'000), solid(512, 10, 0), {}));
  ASSERT_TRUE(store(root, to, after, solid(1024, 10, 0), {}));
  ASSERT_TRUE(storeFailure(root, from, before));
  ASSERT_TRUE(store(root, "/home/ann/Pictures/another.jpg", before, solid(128, 1, 0), {}));  // not involved

  moved(root, from, before, to, after);

  const std::optional<QImage> normal = lookup(root, to, after, 128);
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->pixel(0, 0), qRgb(9, 8, 7));
  // The other keys stay in the file, byte for byte; no text reaches the picture.
  EXPECT_TRUE(normal->textKeys().isEmpty());
  const QByteArray normalPng = test::readFile(placeOf("normal", to));
  EXPECT_EQ(plainText(normalPng, "Thumb::Image::Width"), QByteArray("4000"));
  EXPECT_EQ(plainText(normalPng, "Software"), kSoftware.toLatin1());
  const std::optional<QImage> large = lookup(root, to, after, 256);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->pixel(0, 0), qRgb(1, 2, 3));
  const QByteArray largePng = test::readFile(placeOf("large", to));
  EXPECT_EQ(plainText(largePng, "Thumb::Mimetype"), QByteArray("image/jpeg"));
  EXPECT_EQ(plainText(largePng, "Software"), QByteArray("Another Program"));
  EXPECT_EQ(plainText(largePng, "Thumb::URI"), fileUri(to));  // the compressed old one gone
  EXPECT_EQ(plainText(largePng, "Thumb::MTime"), QByteArray("1700000000"));
  EXPECT_TRUE(failedBefore(root, to, after));

  for (const char* folder : {"normal", "large", "x-large", "xx-large"}) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(QFileInfo::exists(placeOf(folder, from)));
  }
  EXPECT_FALSE(QFileInfo::exists(placeOf("x-large", to)));
  EXPECT_FALSE(QFileInfo::exists(placeOf("xx-large", to)));
  EXPECT_FALSE(failedBefore(root, from, before));
  EXPECT_EQ(namesIn(root + "/normal").size(), 2);  // the moved file's and the uninvolved one's
  EXPECT_TRUE(lookup(root, "/home/ann/Pictures/another.jpg", before, 128));

  // The same path with a new identity (a case-only rename the file system ignores, a time
  // rounded by the disk): described anew in place.
  moved(root, to, after, to, changed(after, 3'000'000'000));
  EXPECT_TRUE(lookup(root, to, changed(after, 3'000'000'000), 128));
  EXPECT_TRUE(failedBefore(root, to, changed(after, 3'000'000'000)));

  // Into the cache: the old entries go, and nothing is made for a thumbnail's thumbnail.
  const QByteArray inside = enc(root + "/normal/moved.png");
  moved(root, to, changed(after, 3'000'000'000), inside, after);
  EXPECT_EQ(namesIn(root + "/normal"),
            QStringList{QFileInfo(placeOf("normal", "/home/ann/Pictures/another.jpg")).fileName()});
  EXPECT_TRUE(namesIn(root + "/large").isEmpty());
  EXPECT_TRUE(namesIn(root + "/" + kFailFolder).isEmpty());
}

TEST_F(ThumbStore, ADeleteRemovesOnlyTheFilesOwnEntries) {
  for (const int side : {128, 256, 512, 1024}) ASSERT_TRUE(store(root, picture, file, solid(side, side, 0), {}));
  ASSERT_TRUE(storeFailure(root, picture, file));
  ASSERT_TRUE(store(root, "/home/ann/Pictures/another.jpg", file, solid(128, 1, 0), {}));
  removed(root, picture);
  for (const QString& folder : QStringList{"normal", "large", "x-large", "xx-large", kFailFolder}) {
    SCOPED_TRACE(folder.toStdString());
    EXPECT_FALSE(QFileInfo::exists(placeOf(folder)));
  }
  EXPECT_TRUE(lookup(root, "/home/ann/Pictures/another.jpg", file, 128));

  // Planted under the file's name: a link goes (not what it points to), a folder stays; a size
  // folder that is a link is not followed.
  const QString elsewhere = test::makeDir(tmp.path(), "elsewhere");
  test::writeFile(elsewhere, "precious.png", "keep");
  test::writeFile(elsewhere, QFileInfo(placeOf("normal")).fileName(), "keep");
  ASSERT_TRUE(QFile::link(elsewhere + "/precious.png", placeOf("normal")));
  test::makeDir(placeOf("large"), ".");
  QDir(root + "/x-large").removeRecursively();
  ASSERT_TRUE(QFile::link(elsewhere, root + "/x-large"));
  removed(root, picture);
  EXPECT_FALSE(QFileInfo(placeOf("normal")).isSymLink());
  EXPECT_TRUE(QFileInfo(placeOf("large")).isDir());
  EXPECT_EQ(namesIn(elsewhere).size(), 2);
}

}  // namespace

TEST_F(ThumbStore, FoldersAnotherUserCouldWriteOrALinkLeadsToAreNotUsed) {
  // A cache in a shared place: a folder others may write (or, as root, one another user owns)
  // could hold their planted thumbnails, so nothing is read from it or written to it; and a
  // size folder that is a link is followed neither to read nor to write.
  ASSERT_TRUE(store(root, picture, file, solid(128, 96, qRgb(9, 9, 9)), {}));
  ASSERT_TRUE(lookup(root, picture, file, 128));
  struct Case {
    const char* name;
    std::function<void()> spoil, mend;
  };
  const QString normal = root + "/normal";
  const QString elsewhere = tmp.path() + "/elsewhere";
  const std::vector<Case> cases = {
      {"the root writable by all", [&] { ::chmod(enc(root).constData(), 0777); },
       [&] { ::chmod(enc(root).constData(), 0700); }},
      {"the size folder writable by its group", [&] { ::chmod(enc(normal).constData(), 0770); },
       [&] { ::chmod(enc(normal).constData(), 0700); }},
      {"the size folder a link to a copy of itself",
       [&] {
         ASSERT_EQ(::rename(enc(normal).constData(), enc(elsewhere).constData()), 0);
         ASSERT_EQ(::symlink(enc(elsewhere).constData(), enc(normal).constData()), 0);
       },
       [&] {
         ::unlink(enc(normal).constData());
         ASSERT_EQ(::rename(enc(elsewhere).constData(), enc(normal).constData()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    EXPECT_FALSE(lookup(root, picture, file, 128));
    EXPECT_FALSE(store(root, picture, changed(file, 5'000'000'000), solid(128, 96, 0), {}));
    c.mend();
    EXPECT_TRUE(lookup(root, picture, file, 128));  // as it was: nothing written meanwhile
  }
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(enc(normal).constData(), 65534, 65534), 0);
    EXPECT_FALSE(lookup(root, picture, file, 128));
    ASSERT_EQ(::chown(enc(normal).constData(), 0, 0), 0);
    EXPECT_TRUE(lookup(root, picture, file, 128));
  }
}
