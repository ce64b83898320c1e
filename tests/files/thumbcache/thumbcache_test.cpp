// The shared thumbnail cache: the names every program must agree on, the size folders, and
// cached files written by other programs, honest, stale or hostile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>
#include <map>
#include <optional>
#include <vector>

#include "files/thumbcache/thumbcache.h"
#include "testutil.h"

using namespace daxren;
using namespace daxren::thumbcache;

namespace {

// The URI and its MD5 as GLib's g_filename_to_uri gives them. Made once with python3, not with
// our code: u = "file://" + urllib.parse.quote(path, safe="/!$&'()*+,:=@"), then
// hashlib.md5(u.encode()).hexdigest(). quote keeps letters, digits and _.-~ of its own, so the
// kept set is GLib's: its table of bytes allowed in a file URI's path (gconvert.c,
// UNSAFE_PATH) keeps exactly those plus ! $ & ' ( ) * + , / : = @.
struct UriCase {
  // Raw bytes rather than QString, because a file name need not be valid text: one row below holds
  // Latin-1 bytes that are no UTF-8.
  QByteArray path;
  const char* uri;
  const char* md5;
};
// In a new row, mind that a \x escape swallows every hex digit after it: "\xe9t" works because t
// is not one, while "\xe9a" would be read as a single number too large for a char.
const std::vector<UriCase>& uriCases() {
  static const std::vector<UriCase> cases = {
      {"/home/ann/Pictures/cat.jpg", "file:///home/ann/Pictures/cat.jpg", "ae6e39a24c35d22de9b9037adb3d3592"},
      {"/p/a b.jpg", "file:///p/a%20b.jpg", "c55358b999c1ec4d12c83c100422f728"},
      {"/p/100%.jpg", "file:///p/100%25.jpg", "6ca214e3276e1d64586955ff97af2925"},
      {"/p/#1.jpg", "file:///p/%231.jpg", "39465e514130f1b28732f6afbc3936c8"},
      {"/p/why?.jpg", "file:///p/why%3F.jpg", "48c4a0f793b8f0da2fe8d7e5aa112b58"},
      {"/p/a&b.jpg", "file:///p/a&b.jpg", "d27a1160e391e0f7c097bf3009bdc891"},
      {"/p/a=b.jpg", "file:///p/a=b.jpg", "cf4231a8ed40feb60b7c17eb8b177bba"},
      {"/p/a+b.jpg", "file:///p/a+b.jpg", "38019aa71283b002f3050e70ec48e02c"},
      {"/p/a,b.jpg", "file:///p/a,b.jpg", "2442de1e6c0809b2381229bf4fcd8acb"},
      {"/p/a;b.jpg", "file:///p/a%3Bb.jpg", "6a6bc576f9d2bac8125133acb9faa455"},
      {"/p/a@b.jpg", "file:///p/a@b.jpg", "605b14c47f9998d277fa6be9ba5cffb8"},
      {"/p/a:b.jpg", "file:///p/a:b.jpg", "55dba361f16fd91682bda5189b64f0f5"},
      {"/p/a!b.jpg", "file:///p/a!b.jpg", "a17953818c14662a760485c443d29795"},
      {"/p/a~b.jpg", "file:///p/a~b.jpg", "8a35333f1f2ea773ebc06f94b9529271"},
      {"/p/a'b.jpg", "file:///p/a'b.jpg", "9ae195bc6dc311eebc7d48980e677ccd"},
      {"/p/(a)*.jpg", "file:///p/(a)*.jpg", "ca396f248f1c9af5353135b612b8e398"},
      {"/p/$a.jpg", "file:///p/$a.jpg", "fb5558d4021b818e5458e84046c0f2fa"},
      {"/p/a\"[\\]^`{|}<>.jpg", "file:///p/a%22%5B%5C%5D%5E%60%7B%7C%7D%3C%3E.jpg", "8473914006dd6f2d2236157962501fb7"},
      {"/p/a\tb\x7f.jpg", "file:///p/a%09b%7F.jpg", "e0f8e800632ec8f1500c74429d627a1d"},
      {"/p/\xc3\xa9t\xc3\xa9.jpg", "file:///p/%C3%A9t%C3%A9.jpg", "ff3d02d5c9c1a0368ac0410ff50d3081"},  // UTF-8 "été"
      {"/p/\xe9t\xe9.jpg", "file:///p/%E9t%E9.jpg", "92dcf64d858b10aba7967cba45129cd7"},  // Latin-1, not UTF-8
      {"/", "file:///", "03f0716f0d219f8b767d0e5ac6c3da37"},
  };
  return cases;
}

TEST(ThumbUri, EscapesAndHashesAsGLib) {
  for (const UriCase& c : uriCases()) {
    SCOPED_TRACE(c.uri);
    const QByteArray uri = fileUri(c.path);
    EXPECT_EQ(uri, QByteArray(c.uri));
    // The name is the MD5 of the escaped URI, not of the path, so one byte escaped differently
    // gives another file name and the thumbnails of other programs are never found.
    EXPECT_EQ(thumbnailName(uri), QString::fromLatin1(c.md5) + ".png");
  }
  // A name that is not UTF-8 comes back from the listing as lone surrogates; its bytes give the
  // same URI as the raw path.
  EXPECT_EQ(fileUri(fs::hostBytes(fs::hostName("/p/\xe9t\xe9.jpg"))), QByteArray("file:///p/%E9t%E9.jpg"));
}

TEST(ThumbUri, OnlyAbsolutePaths) {
  EXPECT_TRUE(fileUri("").isEmpty());
  EXPECT_TRUE(fileUri("p/a.jpg").isEmpty());
  // The explicit length 10 keeps the bytes after the NUL. Without it the literal would end at
  // "/p/a", a valid absolute path with a URI of its own.
  EXPECT_TRUE(fileUri(QByteArray("/p/a\0b.jpg", 10)).isEmpty());
}

TEST(ThumbSize, SmallestFolderThatCovers) {
  // The rows sit on both sides of each limit: 128 still fits Normal and 129 needs Large. Past 1024
  // no folder covers the picture, and zero or a negative side has none either.
  const struct {
    int longSide;
    std::optional<Size> size;
  } cases[] = {{-1, std::nullopt},   {0, std::nullopt},     {1, Size::Normal},     {100, Size::Normal},
               {128, Size::Normal},  {129, Size::Large},    {256, Size::Large},    {300, Size::XLarge},
               {512, Size::XLarge},  {513, Size::XXLarge},  {1000, Size::XXLarge}, {1024, Size::XXLarge},
               {1025, std::nullopt}, {100000, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(sizeCovering(c.longSide), c.size) << c.longSide;

  // These names and pixel sizes are the layout on disk that other programs use too, so the test
  // spells them out instead of deriving them.
  EXPECT_EQ(folderName(Size::Normal), "normal");
  EXPECT_EQ(folderName(Size::Large), "large");
  EXPECT_EQ(folderName(Size::XLarge), "x-large");
  EXPECT_EQ(folderName(Size::XXLarge), "xx-large");
  EXPECT_EQ(pixels(Size::Normal), 128);
  EXPECT_EQ(pixels(Size::Large), 256);
  EXPECT_EQ(pixels(Size::XLarge), 512);
  EXPECT_EQ(pixels(Size::XXLarge), 1024);
}

// Sets or unsets variables for a test, and puts the old values back.
class EnvScope {
 public:
  void set(const char* name, const std::optional<QByteArray>& value) {
    // Only the first set of a name saves its value. A second set of the same name must not replace
    // the saved original with the test's own value.
    if (!saved_.count(name))
      saved_[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    // An empty value is still a set variable, which differs from an unset one. FromTheEnvironment
    // has a row for each.
    if (value)
      qputenv(name, *value);
    else
      qunsetenv(name);
  }
  // A destructor also runs when a failed ASSERT returns early from the test, so no changed
  // variable leaks into the tests that follow.
  ~EnvScope() {
    for (const auto& [name, value] : saved_) {
      if (value)
        qputenv(name.c_str(), *value);
      else
        qunsetenv(name.c_str());
    }
  }

 private:
  // Keyed by a copy of the name, so the caller's pointer need not outlive the call. An empty
  // optional means the variable was not set before and has to be unset again.
  std::map<std::string, std::optional<QByteArray>> saved_;
};

TEST(ThumbRoot, FromTheEnvironment) {
  const struct {
    // An empty optional leaves the variable unset. Unset, empty and relative XDG values all fall
    // back to HOME, and when HOME is unset or relative too, the root is empty.
    std::optional<QByteArray> xdg, home;
    QString root;
  } cases[] = {
      {"/srv/cache", "/home/ann", "/srv/cache/thumbnails"},
      {"/srv/cache//", "/home/ann", "/srv/cache/thumbnails"},
      {std::nullopt, "/home/ann", "/home/ann/.cache/thumbnails"},
      {"", "/home/ann/", "/home/ann/.cache/thumbnails"},
      {"cache", "/home/ann", "/home/ann/.cache/thumbnails"},  // relative: ignored
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "ann", ""},
      {"/srv/\xe9t\xe9", "/home/ann", fs::hostName("/srv/\xe9t\xe9/thumbnails")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)").toStdString() + " " + c.home.value_or("(unset)").toStdString());
    // Made inside the loop, so each row's values are undone before the next row starts.
    EnvScope env;
    env.set("XDG_CACHE_HOME", c.xdg);
    env.set("HOME", c.home);
    // The environment has to be read on each call: a root kept from the first row would fail the
    // third, which expects the folder under HOME.
    EXPECT_EQ(cacheRoot(), c.root);
  }
}

TEST(ThumbInsideCache, ByPathAndThroughLinks) {
  const QString root = "/home/ann/.cache/thumbnails";
  // A plain prefix comparison is not enough. "thumbnails-old" begins with the root's text but is a
  // neighbour, so a match has to end at a slash, and "thumbnails/../x.png" starts inside but leads
  // out again. Doubled slashes and "." must not hide a path that is inside.
  const struct {
    QByteArray path;
    bool inside;
  } cases[] = {
      {"/home/ann/.cache/thumbnails/normal/0123.png", true},
      {"/home/ann/.cache/thumbnails", true},
      {"/home/ann/.cache/thumbnails/", true},
      {"/home/ann/.cache//thumbnails/./large/x.png", true},
      {"/home/ann/.cache/thumbnails-old/x.png", false},
      {"/home/ann/.cache/thumb", false},
      {"/home/ann/Pictures/x.png", false},
      {"/home/ann/.cache/thumbnails/../x.png", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(insideCache(root, c.path), c.inside) << c.path.constData();
    // A root written with a trailing slash must give the same answer for every row.
    EXPECT_EQ(insideCache(root + "/", c.path), c.inside) << c.path.constData();
  }
  // With no cache there is nothing to be inside of, although an empty root is a prefix of every
  // path.
  EXPECT_FALSE(insideCache("", "/home/ann/x.png"));

  // ~/.cache moved elsewhere and linked back: the cache's real folder is the cache too.
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString dir = QFileInfo(tmp.path()).canonicalFilePath();  // the real path, as realpath gives it
  test::makeDir(dir, "disk/cache/thumbnails/normal");
  // The first argument is the target and the second the new link, so cache points to disk/cache.
  ASSERT_TRUE(QFile::link(dir + "/disk/cache", dir + "/cache"));
  const QString linked = dir + "/cache/thumbnails";
  // The file is named by its real path and the root by the link, so the texts share no prefix
  // below the temporary folder. Only resolving the root shows that they meet.
  EXPECT_TRUE(insideCache(linked, QFile::encodeName(dir + "/disk/cache/thumbnails/normal/a.png")));
  EXPECT_TRUE(insideCache(linked, QFile::encodeName(dir + "/cache/thumbnails/normal/a.png")));
  EXPECT_FALSE(insideCache(linked, QFile::encodeName(dir + "/disk/a.png")));
  // Linked before the first thumbnail made its folder: the folder it will be is the cache too.
  test::makeDir(dir, "disk2/cache");
  ASSERT_TRUE(QFile::link(dir + "/disk2/cache", dir + "/cache2"));
  // The thumbnails folder is missing here, so resolving this whole path fails. The answer has to
  // come from the part that exists, cache2, with the missing name added to what it resolves to.
  const QString notYet = dir + "/cache2/thumbnails";
  EXPECT_TRUE(insideCache(notYet, QFile::encodeName(dir + "/disk2/cache/thumbnails/normal/a.png")));
  EXPECT_FALSE(insideCache(notYet, QFile::encodeName(dir + "/disk2/a.png")));
}

// ---- cached files ----

QByteArray be32(quint32 v) {
  // PNG stores its integers with the high byte first: be32(80) gives the bytes 00 00 00 50.
  QByteArray b(4, '\0');
  qToBigEndian(v, b.data());
  return b;
}

// A chunk with its CRC, as a careful writer makes it.
QByteArray chunk(QByteArrayView type, QByteArrayView body) {
  // The CRC covers the type and the body but not the length, so those two are joined first.
  QByteArray typed = type.toByteArray() + body.toByteArray();
  const auto crc = static_cast<quint32>(
      crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), static_cast<uInt>(typed.size())));
  // The length counts the body alone. An empty chunk such as IEND therefore takes 12 bytes: 4 of
  // length, 4 of type and 4 of CRC.
  return be32(static_cast<quint32>(body.size())) + typed + be32(crc);
}
QByteArray tEXt(QByteArrayView key, QByteArrayView value) {
  // The first NUL ends the keyword, and the value runs to the end of the chunk without a
  // terminator.
  return chunk("tEXt", key.toByteArray() + '\0' + value.toByteArray());
}
QByteArray iTXt(QByteArrayView key, QByteArrayView value) {  // uncompressed, no language
  // The five zero bytes are the keyword's end, the compression flag, the compression method, and
  // the ends of an empty language tag and an empty translated keyword. The explicit length is
  // needed because the literal would otherwise stop at its first NUL.
  return chunk("iTXt", key.toByteArray() + QByteArray("\0\0\0\0\0", 5) + value.toByteArray());
}
QByteArray zTXt(QByteArrayView key, QByteArrayView value) {
  // compressBound gives the worst case, which for short values is larger than the input, so
  // compress cannot run out of room.
  QByteArray packed(static_cast<qsizetype>(compressBound(static_cast<uLong>(value.size()))), '\0');
  // Goes in as the room available and comes back as the bytes used.
  auto packedSize = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(value.data()),
           static_cast<uLong>(value.size()));
  // Without this cut the unused tail of the buffer would end up in the chunk as zero bytes after
  // the compressed stream.
  packed.truncate(static_cast<qsizetype>(packedSize));
  // The first zero ends the keyword and the second is the compression method, zlib's deflate.
  return chunk("zTXt", key.toByteArray() + '\0' + '\0' + packed);
}

QByteArray pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
  // functions returning void.
  EXPECT_TRUE(image.save(&buffer, "png"));
  return bytes;
}
// Extra chunks right after the header (signature 8 bytes, IHDR chunk 25).
QByteArray afterHeader(QByteArray png, const QByteArray& chunks) { return png.insert(33, chunks); }
// A header that claims a picture, one byte of pixel data, nothing more.
QByteArray claimedPng(quint32 width, quint32 height, const QByteArray& texts) {
  // The body is 13 bytes: two sizes of 4 and five fields of one byte, with the length given so
  // that the zero bytes are kept. chunk() adds a correct CRC, so a reader cannot refuse the file
  // for a damaged header and has to judge the claimed size.
  const QByteArray header = be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + texts + chunk("IDAT", "\x78\x9c\x03\x00") +
         chunk("IEND", "");
}

// QImage leaves new pixels uninitialised, hence the fill. RGB32 has no alpha, so pixel() returns
// opaque colours that compare equal to qRgb's.
QImage solid(int w, int h, QRgb color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

// How the Thumb:: keys are stored: by Qt's own writer (as a Qt program writes its thumbnails:
// it picks tEXt for short values and zTXt for long ones), or in one kind of chunk by hand.
enum class Writer { Qt, Text, InternationalText, CompressedText };

// The stage for the lookup tests: a cache in a temporary folder, one picture described only by
// path and identity, and helpers that build a thumbnail (written), put it under the picture's name
// (put) and ask for it (look). GoogleTest makes a new fixture for each test, so no cached file
// passes from one test to another.
struct ThumbCache : ::testing::Test {
  QTemporaryDir tmp;
  // Only named in SetUp, not created. The folder appears with the first put, and
  // NoCacheNoThumbnail relies on its absence before that.
  QString root;
  // No test creates this file. What lookup needs to know about it is handed over in file.
  const QByteArray picture = "/home/ann/Pictures/Holiday 2019/beach #1.jpg";
  // Written out by hand and not made with fileUri, so that put names the thumbnail independently:
  // look finds it only if lookup derives the same URI from picture.
  const QByteArray uri = "file:///home/ann/Pictures/Holiday%202019/beach%20%231.jpg";
  fs::FileIdentity file;

  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    root = tmp.path() + "/thumbnails";
    file.size = 2'345'678;
    file.modifiedNs = 1'700'000'000'987'654'321;  // 0.99 s past the second: still that second
  }

  using Keys = std::vector<std::pair<QByteArray, QByteArray>>;
  // The time is modifiedNs cut to whole seconds: 1700000000987654321 ns becomes 1700000000.
  Keys honestKeys() const { return {{"Thumb::URI", uri}, {"Thumb::MTime", "1700000000"}, {"Thumb::Size", "2345678"}}; }

  static QByteArray written(const QImage& pixels, const Keys& keys, Writer writer) {
    if (writer == Writer::Qt) {
      // A copy, since setText changes the image and the caller's pixels serve many rows.
      QImage image = pixels;
      image.setText("Software", "Another Program");
      for (const auto& [key, value] : keys) image.setText(QString::fromLatin1(key), QString::fromLatin1(value));
      return pngOf(image);
    }
    // The chunks built by hand go in before the pixel data, in the order of the keys.
    QByteArray chunks = tEXt("Software", "Another Program");
    for (const auto& [key, value] : keys)
      chunks += writer == Writer::Text                ? tEXt(key, value)
                : writer == Writer::InternationalText ? iTXt(key, value)
                                                      : zTXt(key, value);
    return afterHeader(pngOf(pixels), chunks);
  }

  // The name comes from the picture's URI whatever the thumbnail says inside, so a thumbnail with
  // another file's URI still lies where lookup looks for this one.
  QString placeIn(const QString& folder) const { return root + "/" + folder + "/" + thumbnailName(uri); }
  void put(const QString& folder, const QByteArray& bytes) const {
    test::writeFile(root, folder + "/" + thumbnailName(uri), bytes);
  }
  // The default of 100 is covered by the normal folder, where most tests put their thumbnail.
  std::optional<QImage> look(int longSide = 100) const { return lookup(root, picture, file, longSide); }
};

TEST_F(ThumbCache, QtWritesTheKeysInChunksWeRead) {
  // The premise of the Writer::Qt rows: which chunks Qt's writer makes for short and long values.
  QImage image = solid(4, 4, qRgb(1, 2, 3));
  image.setText("Thumb::MTime", "1700000000");
  image.setText("Thumb::URI", QString::fromLatin1(uri));
  const QByteArray png = pngOf(image);
  // The chunk type stands directly before the keyword in the file, so a single search checks both.
  EXPECT_TRUE(png.contains("tEXtThumb::MTime")) << png.toHex().constData();
  // So a Qt program's URI (always over 40 characters) is compressed, and the Writer::Qt rows
  // take the path where the key is checked from the decoded picture.
  EXPECT_TRUE(png.contains("zTXtThumb::URI")) << png.toHex().constData();
}

TEST_F(ThumbCache, KeysDecideWhetherTheThumbnailStillHolds) {
  const struct {
    const char* what;
    // An empty optional leaves the key out of the file. URI and time are required, while a size is
    // compared only when present.
    std::optional<QByteArray> uri, mtime, size;
    bool found;
  } cases[] = {
      {"honest", uri, "1700000000", "2345678", true},
      {"no size given", uri, "1700000000", std::nullopt, true},
      {"file modified since", uri, "1699999999", "2345678", false},
      {"file older than the thumbnail (rounded up)", uri, "1700000001", "2345678", false},
      {"time in milliseconds", uri, "1700000000987", "2345678", false},
      {"time with a fraction", uri, "1700000000.0", "2345678", false},
      {"time not a number", uri, "yesterday", "2345678", false},
      {"size differs", uri, "1700000000", "2345679", false},
      {"another file's URI", "file:///home/ann/Pictures/Holiday%202019/beach%20%232.jpg", "1700000000", "2345678",
       false},
      {"unescaped URI", "file:///home/ann/Pictures/Holiday 2019/beach #1.jpg", "1700000000", "2345678", false},
      {"no URI", std::nullopt, "1700000000", "2345678", false},
      {"no time", uri, std::nullopt, "2345678", false},
  };
  const QImage pixels = solid(128, 96, qRgb(200, 40, 10));
  // Each row runs with each writer, 48 combinations in all, because the verdict must depend on the
  // keys and not on the kind of chunk that carries them.
  for (const Writer writer : {Writer::Qt, Writer::Text, Writer::InternationalText, Writer::CompressedText}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", writer " + std::to_string(static_cast<int>(writer)));
      Keys keys;
      if (c.uri) keys.emplace_back("Thumb::URI", *c.uri);
      if (c.mtime) keys.emplace_back("Thumb::MTime", *c.mtime);
      if (c.size) keys.emplace_back("Thumb::Size", *c.size);
      put("normal", written(pixels, keys, writer));
      const std::optional<QImage> found = look();
      ASSERT_EQ(found.has_value(), c.found);
      if (found) {
        EXPECT_EQ(found->size(), QSize(128, 96));
        // The last pixel, so the picture has to be decoded down to its end.
        EXPECT_EQ(found->pixel(127, 95), qRgb(200, 40, 10));
      }
    }
  }
}

TEST_F(ThumbCache, HostileFilesGiveNothing) {
  const QImage pixels = solid(100, 80, qRgb(10, 20, 30));
  const QByteArray good = written(pixels, honestKeys(), Writer::Text);
  // URI and time alone are enough for a thumbnail to be accepted, as the "no size given" row above
  // shows. The files built from these keys are therefore refused for their shape and not for a
  // missing key.
  const QByteArray keys = tEXt("Thumb::URI", uri) + tEXt("Thumb::MTime", "1700000000");
  QByteArray lying = good;  // the header says 80 rows, the data holds 40
  {
    const QByteArray halfRows = pngOf(solid(100, 40, qRgb(10, 20, 30)));
    lying = afterHeader(halfRows, keys);
    // Swaps the whole 25-byte IHDR chunk, so its CRC is correct and only the height is untrue. The
    // five bytes at 24 are the fields after the sizes: 8 of signature, 4 of length, 4 of type, 4
    // of width and 4 of height come before them.
    lying.replace(8, 25, chunk("IHDR", be32(100) + be32(80) + halfRows.mid(24, 5)));
  }
  // Read as a signed 32-bit number this length is -16, so a reader that added it to its position
  // would step backwards.
  const QByteArray hugeLength = afterHeader(good, be32(0xFFFFFFF0) + "prVt");
  // Just under 2^31 and so a length PNG allows. Only comparing it with the bytes left in the file
  // refuses it.
  const QByteArray longLength = afterHeader(good, be32(0x7FFFFFF0) + "prVt");
  // Two rows are found, which shows that the others fail for their own defect and not for the way
  // they are built. afterHeader inserts in front of the chunks already there, so in "second URI
  // differs" the foreign URI comes first and the honest one second, and a reader must not settle
  // for either. In "larger than its folder" the side is 129 where normal holds at most 128.
  const struct {
    const char* what;
    QByteArray bytes;
    bool found;
  } cases[] = {
      {"honest", good, true},
      {"unknown chunk skipped", afterHeader(good, chunk("prVt", QByteArray(1000, 'x'))), true},
      {"empty", QByteArray(), false},
      {"signature only", good.left(8), false},
      {"cut in the header", good.left(20), false},
      {"cut after the header", good.left(33), false},
      {"cut in the pixels", good.left(good.size() / 2 + 40), false},
      {"no IEND", good.left(good.size() - 12), false},
      {"last byte missing", good.left(good.size() - 1), false},
      {"a JPEG", QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + QByteArray(200, '\0'), false},
      {"text", "file:///home/ann/Pictures/x.jpg\n", false},
      {"chunk length past 2^31", hugeLength, false},
      {"chunk longer than the file", longLength, false},
      {"20000 x 20000 claimed", claimedPng(20000, 20000, keys), false},
      {"4 Gi x 4 Gi claimed", claimedPng(0xFFFFFFFF, 0xFFFFFFFF, keys), false},
      {"zero width", claimedPng(0, 80, keys), false},
      {"larger than its folder", written(solid(129, 1, 0), honestKeys(), Writer::Text), false},
      {"header rows missing", lying, false},
      {"text before the header", QByteArray("\x89PNG\r\n\x1a\n", 8) + keys + good.mid(8), false},
      {"second URI differs", afterHeader(good, tEXt("Thumb::URI", "file:///home/ann/other.jpg")), false},
      {"keyword without end", afterHeader(good, chunk("tEXt", "Thumb::URI")), false},
      {"over 8 MB", afterHeader(good, chunk("prVt", QByteArray(kMaxThumbnailBytes, 'x'))), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("normal", c.bytes);
    EXPECT_EQ(look().has_value(), c.found);
  }
}

TEST_F(ThumbCache, OnlyRegularFilesAreRead) {
  const QByteArray good = written(solid(100, 80, 0), honestKeys(), Writer::Text);
  test::writeFile(tmp.path(), "elsewhere.png", good);
  put("normal", good);
  // Shows that these bytes are accepted, so the refusals below come from the kind of file alone.
  ASSERT_TRUE(look());  // the same bytes as a regular file
  // QFile::link does not replace an existing name, so the place has to be cleared first.
  ASSERT_TRUE(QFile::remove(placeIn("normal")));

  // A link, even to an honest thumbnail: the cache holds files, and a link may point anywhere.
  ASSERT_TRUE(QFile::link(tmp.path() + "/elsewhere.png", placeIn("normal")));
  EXPECT_FALSE(look());
  ASSERT_TRUE(QFile::remove(placeIn("normal")));

  // A FIFO would block an ordinary open forever.
  ASSERT_EQ(::mkfifo(QFile::encodeName(placeIn("normal")).constData(), 0600), 0);
  // Nothing ever opens the other end, so a blocking open would hang the test here instead of
  // failing it.
  EXPECT_FALSE(look());
  ASSERT_TRUE(QFile::remove(placeIn("normal")));

  // On Linux a folder can be opened for reading, so a successful open does not prove that there is
  // a file.
  test::makeDir(root, "normal/" + thumbnailName(uri));
  EXPECT_FALSE(look());
}

TEST_F(ThumbCache, LooksOnlyInTheFolderThatCovers) {
  // Each folder gets its own colour, so the pixel found tells which folder answered.
  const std::map<QString, QRgb> colors = {{"normal", qRgb(255, 0, 0)},
                                          {"large", qRgb(0, 255, 0)},
                                          {"x-large", qRgb(0, 0, 255)},
                                          {"xx-large", qRgb(255, 255, 0)}};
  // The longest side each folder allows. With honest keys in all four, only the requested size
  // decides what is found.
  const std::map<QString, int> sides = {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};
  for (const auto& [folder, color] : colors)
    put(folder, written(solid(sides.at(folder), sides.at(folder) / 2, color), honestKeys(), Writer::Qt));

  const struct {
    int longSide;
    const char* folder;  // nullptr: none
  } cases[] = {{100, "normal"},  {128, "normal"},    {129, "large"},     {256, "large"},  {300, "x-large"},
               {512, "x-large"}, {1000, "xx-large"}, {1024, "xx-large"}, {1025, nullptr}, {0, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.longSide);
    const std::optional<QImage> found = look(c.longSide);
    // Has to be an ASSERT: past it, a found picture means that folder is not null, which the
    // colour comparison below needs.
    ASSERT_EQ(found.has_value(), c.folder != nullptr);
    if (found) {
      EXPECT_EQ(found->pixel(0, 0), colors.at(c.folder));
    }
  }

  // Never a larger folder's thumbnail when the covering one has none (nor a smaller one).
  ASSERT_TRUE(QFile::remove(placeIn("normal")));
  // The large folder still holds a valid thumbnail that could be scaled down, yet it must not be
  // used.
  EXPECT_FALSE(look(100));
  ASSERT_TRUE(QFile::remove(placeIn("x-large")));
  // Both neighbours, large below and xx-large above, still hold one here.
  EXPECT_FALSE(look(300));
}

TEST_F(ThumbCache, NoCacheNoThumbnail) {
  EXPECT_FALSE(look());  // the cache folder does not exist
  put("normal", written(solid(100, 80, 0), honestKeys(), Writer::Text));
  ASSERT_TRUE(look());
  // The lookup just above succeeded with the same file on disk, so these three fail only for their
  // arguments: no root, a relative root and a relative picture path.
  EXPECT_FALSE(lookup("", picture, file, 100));
  EXPECT_FALSE(lookup("thumbnails", picture, file, 100));
  EXPECT_FALSE(lookup(root, "home/ann/Pictures/Holiday 2019/beach #1.jpg", file, 100));
}

TEST_F(ThumbCache, NeverForAFileInsideTheCache) {
  // A name of 32 hex digits, the shape of a cached thumbnail, in another size folder than the one
  // searched.
  const QByteArray inside = QFile::encodeName(root + "/large/0123456789abcdef0123456789abcdef.png");
  const QByteArray insideUri = fileUri(inside);
  // The keys match the inside path and the fixture's identity, so nothing in the thumbnail itself
  // gives a reason to refuse it.
  const QByteArray thumbnail =
      written(solid(64, 64, 0), {{"Thumb::URI", insideUri}, {"Thumb::MTime", "1700000000"}, {"Thumb::Size", "2345678"}},
              Writer::Text);
  test::writeFile(root, "normal/" + thumbnailName(insideUri), thumbnail);
  EXPECT_FALSE(lookup(root, inside, file, 100));
  // The same thumbnail in another cache is found: only the file's place refuses it.
  const QString otherRoot = tmp.path() + "/other/thumbnails";
  test::writeFile(otherRoot, "normal/" + thumbnailName(insideUri), thumbnail);
  // The inside path lies under root and not under otherRoot, so here it counts as an ordinary
  // picture.
  EXPECT_TRUE(lookup(otherRoot, inside, file, 100));
}

}  // namespace
