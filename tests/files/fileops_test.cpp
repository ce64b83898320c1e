// The file commands where real disks and other programs get in the way: a source written or
// replaced during a move, a named pipe put in a file's place, copies left by a crash, and the
// permission bits a copy must not carry.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "files/filesystem.h"
#include "files/thumbcache/thumbstore.h"
#include "testutil.h"

using namespace daxren;
using namespace daxren::fs;
using daxren::test::readFile;
using daxren::test::writeFile;

namespace {

QByteArray enc(const QString& p) { return QFile::encodeName(p); }

struct FileOpsTest : ::testing::Test {
  QTemporaryDir tmp;
  QString c, d;
  bool dMounted = false;
  std::unique_ptr<test::DriveMapScope> scope;
  FileSystem fso;

  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    c = test::makeDir(tmp.path(), "c");
    d = test::makeDir(tmp.path(), "d");
    DriveMap map;
    map.add('C', c);
    map.add('D', d);
    scope = std::make_unique<test::DriveMapScope>(map);
  }
  void TearDown() override {
    fs::testing::afterFirstCopiedBlock(nullptr);
    fs::testing::setStaleCopyAge(60);
    fs::testing::failFolderSyncs(false);
    if (dMounted) ::umount2(enc(d).constData(), MNT_DETACH);
  }
  // D: on a file system of its own, so that a move from C: copies and deletes.
  bool mountOtherFileSystem() {
    if (::geteuid() != 0) return false;
    dMounted = ::mount("tmpfs", enc(d).constData(), "tmpfs", 0, "size=16m") == 0;
    return dMounted;
  }
  QStringList entries(const QString& dir) const {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
  }
};

mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::stat(enc(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST_F(FileOpsTest, ACopyNeverCarriesTheSetUserSetGroupOrStickyBits) {
  const struct {
    mode_t source, copy;
  } cases[] = {{04755, 0755}, {02755, 0755}, {01755, 0755}, {06640, 0640}, {07777, 0777}, {0644, 0644}, {0400, 0400}};
  for (const auto& k : cases) {
    SCOPED_TRACE(QString::number(k.source, 8).toStdString());
    writeFile(c, "pic.jpg", "picture");
    ASSERT_EQ(::chmod(enc(c + "/pic.jpg").constData(), k.source), 0);
    fso.CopyFile(test::spelledOnDisk("C:\\PIC.JPG"), "D:\\PIC.JPG");
    EXPECT_EQ(modeOf(d + "/pic.jpg"), k.copy);
    EXPECT_EQ(modeOf(c + "/pic.jpg"), k.source);  // the original keeps its own
    ::chmod(enc(c + "/pic.jpg").constData(), 0644);
    QFile::remove(c + "/pic.jpg");
    QFile::remove(d + "/pic.jpg");
  }
}

// Another program swaps the picture for a named pipe and back, over and over, while copies run:
// each copy either copies the picture or fails, and none waits for a writer that never comes.
TEST_F(FileOpsTest, ACopyNeverWaitsOnANamedPipePutInTheFilesPlace) {
  writeFile(c, "picture.jpg", "the picture");
  const QByteArray file = enc(c + "/pic.jpg"), fifo = enc(c + "/fifo"), picture = enc(c + "/picture.jpg");
  ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    bool pipe = false;
    while (!done) {
      if (pipe) {
        ::link(picture.constData(), (file + ".new").constData());
        ::rename((file + ".new").constData(), file.constData());
      } else {
        ::link(fifo.constData(), (file + ".new").constData());
        ::rename((file + ".new").constData(), file.constData());
      }
      pipe = !pipe;
      std::this_thread::yield();
    }
  });
  auto copies = std::async(std::launch::async, [&] {
    int copied = 0;
    for (int i = 0; i < 300; ++i) {
      try {
        fso.CopyFile(test::spelledOnDisk("C:\\PIC.JPG"), "D:\\PIC.JPG");
        ++copied;
        EXPECT_EQ(readFile(d + "/pic.jpg"), "the picture");
        QFile::remove(d + "/pic.jpg");
      } catch (const FsError&) {
      }
    }
    return copied;
  });
  const bool ended = copies.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  done = true;
  swapper.join();
  if (!ended) {
    // Unblock the stuck copy before failing, so the test process can end.
    const int w = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  ASSERT_TRUE(ended) << "a copy waited on the named pipe";
  EXPECT_GT(copies.get(), 0);
  for (const QString& name : entries(d)) EXPECT_FALSE(name.startsWith(".daxren-copy-")) << name.toStdString();
}

TEST_F(FileOpsTest, TemporaryCopiesLeftByACrashAreRemovedOnlyWhenTheyAreOurs) {
  fs::testing::setStaleCopyAge(0);
  const QString left = fs::testing::markedCopyName();     // ours, left by a crash
  const QString locked = fs::testing::markedCopyName();   // ours, a copy still under way in another run
  const QString foreign = fs::testing::markedCopyName();  // another user's
  const QString longer = left + "7";                      // not our mark
  const QString prefixed = "my" + left;                   // not our mark
  const QString folder = fs::testing::markedCopyName();   // not a file
  // The user's own files of like names: our old pattern, a note, a mark whose check is wrong.
  const QString oldPattern = ".daxren-copy-Ab3xYz", note = ".daxren-copy-notes1";
  QString forged = left;
  forged[forged.size() - 1] = forged.back() == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
  for (const QString& n : {left, locked, foreign, longer, prefixed, oldPattern, note, forged})
    writeFile(d, n, "partial");
  test::makeDir(d, folder);
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chown(enc(d + "/" + foreign).constData(), 65534, 65534), 0);
  }
  const int held = ::open(enc(d + "/" + locked).constData(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  writeFile(c, "pic.jpg", "picture");
  fso.CopyFile(test::spelledOnDisk("C:\\PIC.JPG"), "D:\\PIC.JPG");
  const QStringList after = entries(d);
  EXPECT_FALSE(after.contains(left));
  EXPECT_TRUE(after.contains(locked));
  if (asRoot) {
    EXPECT_TRUE(after.contains(foreign));
  }
  EXPECT_TRUE(after.contains(longer));
  EXPECT_TRUE(after.contains(prefixed));
  EXPECT_TRUE(after.contains(folder));
  for (const QString& n : {oldPattern, note, forged}) EXPECT_TRUE(after.contains(n)) << n.toStdString();
  EXPECT_TRUE(after.contains("pic.jpg"));
  ::close(held);

  // With the usual age, a copy left a moment ago may still be another run's: it stays.
  fs::testing::setStaleCopyAge(60);
  writeFile(d, left, "partial");
  fso.CopyFile(test::spelledOnDisk("C:\\PIC.JPG"), "D:\\OTHER.JPG");
  EXPECT_TRUE(entries(d).contains(left));
}

// A move to another file system deletes the original only when it is still the file copied.
TEST_F(FileOpsTest, AMoveAcrossFileSystemsKeepsAnOriginalThatChanges) {
  if (!mountOtherFileSystem()) GTEST_SKIP() << "mounting a tmpfs for a second file system needs root";
  const QByteArray photo(3 << 20, 'p');  // several blocks, so a writer can come between them
  const QString src = c + "/photo.jpg";
  const struct {
    const char* name;
    std::function<void()> during;
    QByteArray sourceAfter;
    QStringList destination;
  } cases[] = {
      // Not copied: the picture as written is not the one read.
      {"still being written", [&] { writeFile(c, "photo.jpg", photo + "more"); }, photo + "more", {}},
      // The copy of the original stays (it is the only one left), and so does the new file.
      {"replaced by another file",
       [&] {
         writeFile(c, "other.jpg", "another picture");
         ::rename(enc(c + "/other.jpg").constData(), enc(src).constData());
       },
       "another picture",
       {"photo.jpg"}},
      {"untouched", nullptr, QByteArray(), {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    writeFile(c, "photo.jpg", photo);
    fs::testing::afterFirstCopiedBlock(k.during);
    if (k.during) {
      EXPECT_THROW(fso.MoveFile(test::spelledOnDisk("C:\\PHOTO.JPG"), "D:\\PHOTO.JPG"), FsError);
      EXPECT_EQ(readFile(src), k.sourceAfter);
      EXPECT_EQ(entries(d), k.destination);  // nothing half-made is left
      for (const QString& n : k.destination) EXPECT_EQ(readFile(d + "/" + n), photo);
      for (const QString& n : k.destination) QFile::remove(d + "/" + n);
    } else {
      fso.MoveFile(test::spelledOnDisk("C:\\PHOTO.JPG"), "D:\\PHOTO.JPG");
      EXPECT_FALSE(QFile::exists(src));
      EXPECT_EQ(readFile(d + "/photo.jpg"), photo);
    }
  }

  // A folder that cannot be flushed: the copy is not known to be on the disk, so it is taken back
  // and the original stays.
  QFile::remove(d + "/photo.jpg");
  writeFile(c, "photo.jpg", photo);
  fs::testing::failFolderSyncs(true);
  EXPECT_THROW(fso.MoveFile(test::spelledOnDisk("C:\\PHOTO.JPG"), "D:\\PHOTO.JPG"), FsError);
  fs::testing::failFolderSyncs(false);
  EXPECT_EQ(readFile(src), photo);
  EXPECT_EQ(entries(d), QStringList());

  // The two steps apart, as the move dialog runs them between drives: a file put in the
  // original's place after the copy is not deleted.
  QFile::remove(d + "/photo.jpg");
  writeFile(c, "photo.jpg", photo);
  const FileIdentity copied = fso.CopyFile(test::spelledOnDisk("C:\\PHOTO.JPG"), "D:\\PHOTO.JPG");
  writeFile(c, "new.jpg", "a new picture");
  ASSERT_EQ(::rename(enc(c + "/new.jpg").constData(), enc(src).constData()), 0);
  EXPECT_THROW(fso.DeleteFile(test::spelledOnDisk("C:\\PHOTO.JPG"), copied), FsError);
  EXPECT_EQ(readFile(src), "a new picture");
  // The same file, untouched, goes.
  writeFile(c, "again.jpg", "again");
  const FileIdentity again = fso.CopyFile(test::spelledOnDisk("C:\\AGAIN.JPG"), "D:\\AGAIN.JPG");
  fso.DeleteFile(test::spelledOnDisk("C:\\AGAIN.JPG"), again);
  EXPECT_FALSE(QFile::exists(c + "/again.jpg"));
}

// Names that differ only in case are two files: each drive path spelled as on disk names its own.
TEST_F(FileOpsTest, TwinsByCaseAreEachReachedByTheirOwnSpelling) {
  writeFile(c, "cat.gif", "lower");
  writeFile(c, "Cat.gif", "capital");
  test::makeDir(c, "Photos");
  test::makeDir(c, "PHOTOS");
  writeFile(c, "Photos/b.gif", "first folder");
  writeFile(c, "PHOTOS/b.gif", "second folder");
  fso.CopyFile(test::spelledOnDisk("C:\\Cat.gif"), "D:\\ONE.GIF");
  fso.CopyFile(test::spelledOnDisk("C:\\PHOTOS\\b.gif"), "D:\\TWO.GIF");
  EXPECT_EQ(readFile(d + "/ONE.GIF"), "capital");
  EXPECT_EQ(readFile(d + "/TWO.GIF"), "second folder");
  fso.DeleteFile(test::spelledOnDisk("C:\\Cat.gif"));
  EXPECT_EQ(entries(c), QStringList({"PHOTOS", "Photos", "cat.gif"}));
  fso.RenameFile(test::spelledOnDisk("C:\\Photos\\b.gif"), "C:\\Photos\\KEPT.GIF");
  EXPECT_EQ(entries(c + "/Photos"), QStringList({"KEPT.GIF"}));
  EXPECT_EQ(readFile(c + "/Photos/KEPT.GIF"), "first folder");
  EXPECT_EQ(readFile(c + "/PHOTOS/b.gif"), "second folder");
}

TEST_F(FileOpsTest, ACommandOnATwinWhoseFileIsGoneFailsAndTouchesNoOtherFile) {
  // a.bmp and A.BMP, two files; another program removes a.bmp while its slot still names it.
  // Each command on the slot's file then says "File not found" and leaves every file on both
  // drives as it was: never the twin, which the case-insensitive look-up would find.
  struct Command {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Command> commands = {
      {"rename", [&] { fso.RenameFile("C:\\pics\\a.bmp", "C:\\pics\\renamed.bmp"); }},
      {"delete", [&] { fso.DeleteFile("C:\\pics\\a.bmp"); }},
      {"copy", [&] { fso.CopyFile("C:\\pics\\a.bmp", "D:\\a.bmp"); }},
      {"move on the drive", [&] { fso.MoveFile("C:\\pics\\a.bmp", "C:\\moved.bmp"); }},
      {"move between drives", [&] { fso.MoveFile("C:\\pics\\a.bmp", "D:\\a.bmp"); }},
      {"the delete after a copy", [&] { fso.DeleteFile("C:\\pics\\a.bmp", identity("C:\\pics\\A.BMP")); }},
  };
  // Every file of both drives and its bytes.
  const auto everything = [&] {
    std::map<QString, QByteArray> files;
    for (const QString& root : {c, d})
      for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        files[path] = readFile(path);
      }
    return files;
  };
  for (const Command& command : commands) {
    SCOPED_TRACE(command.name);
    QDir(c).removeRecursively();
    QDir(d).removeRecursively();
    test::makeDir(tmp.path(), "c");
    test::makeDir(tmp.path(), "d");
    test::makeDir(c, "pics");
    writeFile(c + "/pics", "a.bmp", "the lower-case one");
    writeFile(c + "/pics", "A.BMP", "its twin");
    writeFile(c + "/pics", "other.bmp", "another picture");
    ASSERT_TRUE(QFile::remove(c + "/pics/a.bmp"));
    const auto before = everything();
    try {
      command.run();
      ADD_FAILURE() << "the command succeeded on a file that is gone";
    } catch (const FsError& e) {
      EXPECT_TRUE(e.reason().startsWith("File not found")) << e.reason().toStdString();
    }
    EXPECT_EQ(everything(), before);
  }
}

// The desktop's shared thumbnails follow the file commands: carried by a rename or a move, gone
// with a delete, left to the source by a copy, untouched by a command that failed.
struct FileOpsThumbnails : FileOpsTest {
  QString root;
  std::optional<QByteArray> savedCacheHome;

  void SetUp() override {
    FileOpsTest::SetUp();
    if (qEnvironmentVariableIsSet("XDG_CACHE_HOME")) savedCacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", enc(tmp.path() + "/cache"));
    root = thumbcache::cacheRoot();
  }
  void TearDown() override {
    if (savedCacheHome)
      qputenv("XDG_CACHE_HOME", *savedCacheHome);
    else
      qunsetenv("XDG_CACHE_HOME");
    FileOpsTest::TearDown();
  }
  // A thumbnail and a failure entry for the file at a drive path, as it is now.
  void thumbnail(const QString& drivePath) {
    const std::optional<FileIdentity> id = identity(drivePath);
    ASSERT_TRUE(id);
    QImage image(128, 96, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    const QByteArray host = hostBytes(resolve(drivePath));
    ASSERT_TRUE(thumbcache::store(root, host, *id, image, {1280, 960}));
    ASSERT_TRUE(thumbcache::storeFailure(root, host, *id));
  }
  // Whether the file at a host path has its thumbnail (and failure entry) as it is now.
  bool hasThumbnail(const QString& host) const {
    struct stat st {};
    if (::stat(enc(host).constData(), &st) != 0) return false;
    const FileIdentity id{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                          std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return thumbcache::lookup(root, enc(host), id, 128).has_value() && thumbcache::failedBefore(root, enc(host), id);
  }
  int entriesIn(const QString& folder) const { return int(entries(root + "/" + folder).size()); }
};

TEST_F(FileOpsThumbnails, FollowRenameMoveAndDelete) {
  writeFile(c, "pic.jpg", "picture");
  writeFile(c, "taken.jpg", "another picture");
  thumbnail("C:\\PIC.JPG");

  EXPECT_THROW(fso.RenameFile(test::spelledOnDisk("C:\\PIC.JPG"), "C:\\TAKEN.JPG"), FsError);
  EXPECT_THROW(fso.MoveFile(test::spelledOnDisk("C:\\PIC.JPG"), "C:\\TAKEN.JPG"), FsError);
  EXPECT_TRUE(hasThumbnail(c + "/pic.jpg"));

  fso.RenameFile(test::spelledOnDisk("C:\\PIC.JPG"), "C:\\Renamed.jpg");
  EXPECT_TRUE(hasThumbnail(c + "/Renamed.jpg"));
  fso.RenameFile(test::spelledOnDisk("C:\\Renamed.jpg"), "C:\\RENAMED.JPG");  // only the case
  EXPECT_TRUE(hasThumbnail(c + "/RENAMED.JPG"));

  fso.CopyFile(test::spelledOnDisk("C:\\RENAMED.JPG"), "D:\\COPY.JPG");
  EXPECT_TRUE(hasThumbnail(c + "/RENAMED.JPG"));
  EXPECT_FALSE(hasThumbnail(d + "/COPY.JPG"));

  fso.MoveFile(test::spelledOnDisk("C:\\RENAMED.JPG"), "D:\\MOVED.JPG");
  EXPECT_TRUE(hasThumbnail(d + "/MOVED.JPG"));
  EXPECT_EQ(entriesIn("normal"), 1);  // the old ones gone, not just stale
  EXPECT_EQ(entriesIn("fail/" + entries(root + "/fail").value(0)), 1);

  ASSERT_EQ(::chmod(enc(d + "/MOVED.JPG").constData(), 0444), 0);
  EXPECT_THROW(fso.DeleteFile(test::spelledOnDisk("D:\\MOVED.JPG")),
               FsError);  // read-only: kept, and so is its thumbnail
  EXPECT_TRUE(hasThumbnail(d + "/MOVED.JPG"));
  ASSERT_EQ(::chmod(enc(d + "/MOVED.JPG").constData(), 0644), 0);
  fso.DeleteFile(test::spelledOnDisk("D:\\MOVED.JPG"));
  EXPECT_EQ(entriesIn("normal"), 0);
  EXPECT_EQ(entriesIn("fail/" + entries(root + "/fail").value(0)), 0);
}

TEST_F(FileOpsThumbnails, AMovedLinkKeepsAThumbnailOnlyWhileItNamesTheSameFile) {
  // A relative link names another file once it lies in another folder: the old target's
  // thumbnail is not carried to it. Moved where it still names its file, it is.
  writeFile(c, "pic.jpg", "the first picture");
  test::makeDir(c, "sub");
  writeFile(c + "/sub", "pic.jpg", "another picture");
  test::makeDir(c, "same");
  test::makeDir(c, "from");
  ASSERT_EQ(::symlink("pic.jpg", enc(c + "/link.jpg").constData()), 0);
  ASSERT_EQ(::symlink("../pic.jpg", enc(c + "/from/up.jpg").constData()), 0);
  thumbnail("C:\\link.jpg");
  thumbnail("C:\\from\\up.jpg");
  fso.MoveFile("C:\\link.jpg", "C:\\sub\\link.jpg");
  EXPECT_FALSE(hasThumbnail(c + "/sub/link.jpg"));
  EXPECT_FALSE(hasThumbnail(c + "/link.jpg"));
  fso.MoveFile("C:\\from\\up.jpg", "C:\\same\\up.jpg");
  EXPECT_TRUE(hasThumbnail(c + "/same/up.jpg"));
  EXPECT_EQ(entriesIn("normal"), 1);
}

TEST_F(FileOpsThumbnails, FollowAMoveAcrossFileSystems) {
  if (!mountOtherFileSystem()) GTEST_SKIP() << "mounting a tmpfs for a second file system needs root";
  writeFile(c, "photo.jpg", "photo");
  thumbnail("C:\\PHOTO.JPG");
  fso.MoveFile(test::spelledOnDisk("C:\\PHOTO.JPG"), "D:\\PHOTO.JPG");
  EXPECT_TRUE(hasThumbnail(d + "/photo.jpg"));  // another inode, described anew
  EXPECT_EQ(entriesIn("normal"), 1);
}

TEST_F(FileOpsTest, ACopyUnderWayHasNoNameWhereTheFileSystemAllowsAndAMarkedOneElsewhere) {
  // Where the disk makes files without a name, a copy cut short by a crash leaves nothing; where
  // it does not, the temporary name carries DaxRen's mark, so the clean-up knows it.
  const int probe = ::open(enc(d).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed = probe >= 0;
  if (probe >= 0) ::close(probe);
  writeFile(c, "big.jpg", QByteArray(3 << 20, 'b'));
  QStringList during;
  fs::testing::afterFirstCopiedBlock([&] { during = entries(d); });
  fso.CopyFile("C:\\big.jpg", "D:\\big.jpg");
  if (unnamed) {
    EXPECT_TRUE(during.isEmpty()) << during.join(' ').toStdString();
  } else {
    ASSERT_EQ(during.size(), 1);
    EXPECT_TRUE(during[0].startsWith(".daxren-copy-"));
    EXPECT_EQ(during[0].size(), fs::testing::markedCopyName().size());
  }
  EXPECT_EQ(entries(d), QStringList({"big.jpg"}));
  EXPECT_EQ(readFile(d + "/big.jpg"), QByteArray(3 << 20, 'b'));
}
