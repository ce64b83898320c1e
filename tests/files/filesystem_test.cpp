// The file-system service on real temporary folders: drive paths, listings, file commands.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <random>

#include "files/filesystem.h"
#include "testutil.h"

using namespace daxren;
using namespace daxren::fs;
using daxren::test::readFile;
using daxren::test::writeFile;

namespace {

// C: and D: are sibling folders under one temporary folder, so the two drives share a host file
// system unless a test mounts another over D:. Members are destroyed in reverse order, so the
// drive map scope ends before the temporary folder it points into is removed.
struct FsTest : ::testing::Test {
  QTemporaryDir tmp;
  QString c, d;
  std::unique_ptr<test::DriveMapScope> scope;
  FileSystem fso;

  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    c = test::makeDir(tmp.path(), "c");
    d = test::makeDir(tmp.path(), "d");
    DriveMap map;
    map.add('C', c);
    map.add('D', d);
    map.add('E', tmp.filePath("missing"));  // a drive that is not ready
    scope = std::make_unique<test::DriveMapScope>(map);
  }
  // Lists with QDir and not with the service under test, so the two can disagree. Hidden entries
  // are included so that a leftover temporary copy shows up, and System brings in pipes and broken
  // links. Folders are listed too.
  QStringList hostEntries(const QString& dir) const {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
  }
};

// Keeps the order of the entries, so comparing the result also checks the sorting.
QStringList names(const std::vector<DirEntry>& es) {
  QStringList out;
  for (const DirEntry& e : es) out << e.name;
  return out;
}

}  // namespace

// The temporary folder must be on a file system that tells case apart, since a.jpg and A.jpg, like
// Sub and sub, have to exist side by side.
TEST_F(FsTest, ListingOrderIsByUpperCaseNameThenExactNameAndSkipsWhatCannotBeAddressed) {
  for (const char* n : {"b.jpg", "a.jpg", "A.jpg", "B.JPG", "_x", "Z", "back\\slash.jpg"}) writeFile(c, n, "x");
  test::makeDir(c, "Sub");
  test::makeDir(c, "sub");
  // Link targets are relative to the folder that holds the link, so "Sub" and "a.jpg" are found
  // there, while "nowhere" leaves a broken link.
  ASSERT_EQ(::symlink("Sub", QFile::encodeName(c + "/dirlink").constData()), 0);
  ASSERT_EQ(::symlink("a.jpg", QFile::encodeName(c + "/filelink.jpg").constData()), 0);
  ASSERT_EQ(::symlink("nowhere", QFile::encodeName(c + "/broken.jpg").constData()), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(c + "/pipe.jpg").constData(), 0600), 0);

  // Upper-casing decides where "_x" goes: "_" is 0x5F, after "Z" (0x5A) but before "a" (0x61), so
  // sorting by lower case would put it first. For a.jpg and A.jpg the upper-case names are equal,
  // and the exact name breaks the tie: "A" (0x41) before "a" (0x61).
  EXPECT_EQ(names(listDirectory(c)),
            QStringList({"A.jpg", "a.jpg", "B.JPG", "b.jpg", "dirlink", "filelink.jpg", "Sub", "sub", "Z", "_x"}));

  // The folder object splits the same ten entries: seven files, the link to a file among them, and
  // two real folders. The link to a folder is in the plain listing but in neither of these, which
  // keeps a walk through subfolders from running in circles.
  Folder root = fso.GetFolder("C:\\");
  QStringList files, subs;
  for (const FileItem& f : root.Files()) files << f.Name;
  for (const FolderItem& s : root.SubFolders()) subs << s.Name;
  EXPECT_EQ(files, QStringList({"A.jpg", "a.jpg", "B.JPG", "b.jpg", "filelink.jpg", "Z", "_x"}));
  EXPECT_EQ(root.Files().Count(), 7);
  EXPECT_EQ(subs, QStringList({"Sub", "sub"}));  // the folder link is not followed

  // A copy of a folder object, and a subfolder opened through it, read the same listings.
  Folder fresh = fso.GetFolder("C:\\");
  // The copy is taken before either object has listed anything, so both must be able to read the
  // folder by themselves afterwards.
  Folder copy = fresh;
  EXPECT_EQ(copy.Files().Count(), 7);
  EXPECT_EQ(fresh.Files().Count(), 7);
  test::writeFile(c, "Sub/inner.jpg", "x");
  const Folder sub = fresh.child("Sub");
  EXPECT_EQ(sub.Path(), "C:\\Sub");
  EXPECT_EQ(Folder(sub).Files().items.at(0).Name, "inner.jpg");
}

TEST_F(FsTest, AOnePassReadGivesWhatItsSinkWantsAndTheFolderItsIdentity) {
  for (const char* n : {"b.jpg", "a.jpg", "A.jpg", "B.JPG", "notes.txt", "back\\slash.jpg"}) writeFile(c, n, "x");
  test::makeDir(c, "Sub");
  test::makeDir(c, "sub");
  ASSERT_EQ(::symlink("Sub", QFile::encodeName(c + "/dirlink.jpg").constData()), 0);
  ASSERT_EQ(::symlink("a.jpg", QFile::encodeName(c + "/filelink.jpg").constData()), 0);
  ASSERT_EQ(::symlink("nowhere", QFile::encodeName(c + "/broken.jpg").constData()), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(c + "/pipe.jpg").constData(), 0600), 0);

  // Records what it is asked as well as what it gets, so the test can tell an entry the sink
  // turned down from one that was dropped later.
  struct Sink : EntrySink {
    QStringList asked, files, folders;
    bool wantsFile(QByteArrayView name) override {
      asked << QString::fromUtf8(name);
      // The comparison minds case, so B.JPG and notes.txt are asked about and refused. broken.jpg
      // and dirlink.jpg are accepted here and still must not arrive, because what a link leads to
      // is settled only after the question.
      return name.endsWith(".jpg");
    }
    void file(QString name) override { files << name; }
    void folder(QString name) override { folders << name; }
  };
  Folder root = fso.GetFolder("C:\\");
  Sink sink;
  root.readEntries(sink);
  sink.asked.sort();
  sink.files.sort();
  sink.folders.sort();
  // Only regular files and links are asked about; links to folders and broken links, pipes and
  // names holding "\\" never arrive; the order is the system's.
  EXPECT_EQ(sink.asked, QStringList({"A.jpg", "B.JPG", "a.jpg", "b.jpg", "broken.jpg", "dirlink.jpg", "filelink.jpg",
                                     "notes.txt"}));
  EXPECT_EQ(sink.files, QStringList({"A.jpg", "a.jpg", "b.jpg", "filelink.jpg"}));
  EXPECT_EQ(sink.folders, QStringList({"Sub", "sub"}));

  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(c + "/Sub").constData(), &st), 0);
  // Device and inode together identify a folder; an inode number alone can occur again on another
  // file system.
  EXPECT_EQ(root.child("Sub").identity(), (FolderIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}));
  EXPECT_NE(root.identity(), root.child("Sub").identity());

  // A subfolder that cannot be opened relative to its folder (gone, or a link put in its place)
  // is not looked for again by its path, which would follow the link.
  test::makeDir(c, "gone");
  const Folder gone = root.child("gone");
  // child() itself does not throw for a name it cannot open as a folder. The error comes with the
  // first use, in readEntries() or identity(), so callers have to expect it there.
  Folder swapped = root.child("dirlink.jpg");
  Sink none;
  EXPECT_THROW(swapped.readEntries(none), FsError);
  EXPECT_THROW(swapped.identity(), FsError);
  // The sink must still be empty: an error may not come after part of a listing, least of all that
  // of Sub, where the link leads.
  EXPECT_TRUE(none.files.isEmpty() && none.folders.isEmpty());
  ASSERT_TRUE(QDir(c + "/gone").removeRecursively());
  EXPECT_THROW(root.child("gone").readEntries(none), FsError);
  EXPECT_TRUE(gone.isOpen());  // opened before it went: the system refuses to list it now
  EXPECT_THROW(gone.readEntries(none), FsError);
  EXPECT_TRUE(none.files.isEmpty() && none.folders.isEmpty());
}

TEST_F(FsTest, ALookupFollowsTheFolderAsItChanges) {
  writeFile(c, "pics/cat.jpg", "cat");
  bool exists = false;
  // The same drive path is asked throughout while the name on disk goes from cat.jpg to Cat.jpg to
  // cAt.jpg. Each spelling is new, so an answer remembered from an earlier step cannot pass for
  // the present one.
  EXPECT_EQ(resolve("C:\\PICS\\CAT.JPG", &exists), c + "/pics/cat.jpg");
  // Renamed in another case, removed, and made again: each lookup sees the folder as it is now.
  ASSERT_TRUE(QFile::rename(c + "/pics/cat.jpg", c + "/pics/Cat.jpg"));
  EXPECT_EQ(resolve("C:\\PICS\\CAT.JPG", &exists), c + "/pics/Cat.jpg");
  EXPECT_TRUE(exists);
  ASSERT_TRUE(QFile::remove(c + "/pics/Cat.jpg"));
  resolve("C:\\PICS\\CAT.JPG", &exists);
  EXPECT_FALSE(exists);
  writeFile(c, "pics/cAt.jpg", "again");
  EXPECT_EQ(resolve("C:\\PICS\\CAT.JPG", &exists), c + "/pics/cAt.jpg");
  EXPECT_TRUE(exists);
  // Another folder in between, then back.
  writeFile(c, "other/dog.jpg", "dog");
  EXPECT_EQ(resolve("C:\\OTHER\\DOG.JPG", &exists), c + "/other/dog.jpg");
  EXPECT_EQ(resolve("C:\\PICS\\CAT.JPG", &exists), c + "/pics/cAt.jpg");
}

TEST_F(FsTest, DrivePathsResolveCaseInsensitively) {
  writeFile(c, "Pics/Summer 2001/Cat.jpg", "cat");
  writeFile(c, "twins/x.jpg", "lower");
  writeFile(c, "twins/X.jpg", "upper");
  bool exists = false;
  struct Case {
    const char* drivePath;
    QString host;
    bool exists;
  };
  // With twins, an exact match is tried before case is ignored. X.JPG matches neither x.jpg nor
  // X.jpg exactly, so listing order decides, and "X" (0x58) comes before "x" (0x78). In the last
  // row PICS is still corrected to Pics, but from NOPE on the path stays as typed, which gives a
  // host path for a file yet to be made.
  const Case cases[] = {
      {"C:\\PICS\\SUMMER 2001\\CAT.JPG", c + "/Pics/Summer 2001/Cat.jpg", true},
      {"c:\\pics\\summer 2001\\", c + "/Pics/Summer 2001", true},
      {"C:\\", c, true},
      {"C:", c, true},
      {"C:\\TWINS\\X.JPG", c + "/twins/X.jpg", true},                // first in listing order
      {"C:\\TWINS\\x.jpg", c + "/twins/x.jpg", true},                // the exact name wins
      {"C:\\PICS\\NOPE\\CAT.JPG", c + "/Pics/NOPE/CAT.JPG", false},  // literal from the first missing part
  };
  for (const Case& k : cases) {
    // One flag serves the whole table, so resolve() has to write it for missing paths as well as
    // for those found; the last row would otherwise keep the true of the row before.
    EXPECT_EQ(resolve(k.drivePath, &exists), k.host) << k.drivePath;
    EXPECT_EQ(exists, k.exists) << k.drivePath;
  }
  EXPECT_EQ(fso.GetFolder("C:\\PICS\\SUMMER 2001").Files().items.at(0).Name, "Cat.jpg");
}

TEST_F(FsTest, BadDrivesAndPathsAreErrors) {
  // In order: a drive that is not ready, twice, one that is not mapped, a step out of the drive, a
  // host separator inside a name, and four paths without a proper drive. The folder that
  // "C:\\..\\d" would reach really exists, as D:, so its refusal is not just a missing folder.
  for (const char* p : {"E:\\", "E:\\X.JPG", "F:\\", "C:\\..\\d", "C:\\a/b", "", "1:\\", "C"}) {
    EXPECT_THROW(resolve(p), FsError) << p;
  }
  // resolve() accepts a missing path and reports it through its flag; opening a folder there is an
  // error, and so is opening a file as a folder.
  EXPECT_THROW(fso.GetFolder("C:\\NOWHERE"), FsError);
  writeFile(c, "file.jpg", "x");
  EXPECT_THROW(fso.GetFolder("C:\\FILE.JPG"), FsError);
  // The loop above has already shown that this path throws; here only the wording of the reason is
  // checked.
  try {
    resolve("E:\\X.JPG");
  } catch (const FsError& e) {
    EXPECT_TRUE(e.reason().contains("not ready")) << e.what();
  }
  EXPECT_FALSE(driveMap().isReady('E'));
  EXPECT_TRUE(driveMap().isReady('C'));
}

TEST_F(FsTest, AFolderThatCannotBeReadIsAnError) {
  const QString locked = test::makeDir(c, "locked");
  // QTemporaryDir makes its folder for the owner alone. The folders above the locked one are
  // opened up so that another user gets as far as the locked folder and fails there, not on the
  // way.
  for (const QString& p : {tmp.path(), c}) ::chmod(QFile::encodeName(p).constData(), 0755);
  ::chmod(QFile::encodeName(locked).constData(), 0);
  // Permission bits do not hold root back, so under root the check would prove nothing; it has to
  // run as an ordinary user. The bits are given back afterwards so that the temporary folder can
  // be cleared.
  EXPECT_TRUE(test::asOrdinaryUser([&] {
    // Opening stands outside the try, so only an error from Files() counts as the expected one. An
    // unreadable folder must not look like an empty one.
    Folder f = fso.GetFolder("C:\\LOCKED");
    try {
      f.Files();
    } catch (const FsError&) {
      return true;
    }
    return false;
  }));
  ::chmod(QFile::encodeName(locked).constData(), 0755);
}

// Several refusals here are ones Linux would not make by itself: it allows names that differ only
// in case side by side, and removing a file needs write permission on its folder, not on the file.
// The commands have to check for these before they act.
TEST_F(FsTest, FileCommandsNeverLoseData) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::function<void()> op;
    bool fails;
    std::function<void()> check;
  };
  const QByteArray pic = "picture bytes";
  // Compares the full contents of a folder, subfolders included, so it also catches stray
  // temporary files.
  auto onlyFiles = [&](const QString& dir, const QStringList& expected) { EXPECT_EQ(hostEntries(dir), expected); };
  const Case cases[] = {
      {"copy: missing source", [] {}, [&] { fso.CopyFile(test::spelledOnDisk("C:\\NONE.JPG"), "D:\\NONE.JPG"); }, true,
       [&] { onlyFiles(d, {}); }},
      {"copy: destination exists in another case",
       [&] {
         // Three spellings of one name: the source is cat.jpg, the file in the way Cat.JPG, and
         // the command asks for CAT.JPG. Only a look-up that ignores case sees the clash.
         writeFile(c, "cat.jpg", pic);
         writeFile(d, "Cat.JPG", "theirs");
       },
       [&] { fso.CopyFile(test::spelledOnDisk("C:\\CAT.JPG"), "D:\\CAT.JPG"); }, true,
       [&] {
         EXPECT_EQ(readFile(d + "/Cat.JPG"), "theirs");
         onlyFiles(d, {"Cat.JPG"});
       }},
      {"copy: keeps the file's own name and both copies", [&] { writeFile(c, "cat.jpg", pic); },
       [&] { fso.CopyFile(test::spelledOnDisk("C:\\CAT.JPG"), "D:\\CAT.JPG"); }, false,
       [&] {
         // The command asked for CAT.JPG, yet the copy is called cat.jpg: when the two names
         // differ only in case, the source's own spelling is kept, so upper-case drive paths do
         // not change names on disk.
         EXPECT_EQ(readFile(d + "/cat.jpg"), pic);
         EXPECT_EQ(readFile(c + "/cat.jpg"), pic);
         onlyFiles(d, {"cat.jpg"});
       }},
      {"copy: destination folder missing", [&] { writeFile(c, "cat.jpg", pic); },
       [&] { fso.CopyFile(test::spelledOnDisk("C:\\CAT.JPG"), "D:\\NOFOLDER\\CAT.JPG"); }, true,
       [&] { onlyFiles(d, {}); }},
      {"copy: fails midway and leaves nothing behind",
       [&] {
         writeFile(c, "big.jpg", QByteArray(5000, 'x'));
         // The limit lies well inside the 5000 bytes, so the copy has begun when it breaks off.
         fs::testing::failCopiesAfter(1000);
       },
       [&] { fso.CopyFile(test::spelledOnDisk("C:\\BIG.JPG"), "D:\\BIG.JPG"); }, true,
       [&] {
         // The limit outlasts the command, so it is lifted before anything else; the copies in the
         // cases below would otherwise fail too.
         fs::testing::failCopiesAfter(-1);
         onlyFiles(d, {});
         EXPECT_EQ(readFile(c + "/big.jpg").size(), 5000);
       }},
      {"move: destination exists",
       [&] {
         writeFile(c, "cat.jpg", pic);
         writeFile(d, "CAT.JPG", "theirs");
       },
       [&] { fso.MoveFile(test::spelledOnDisk("C:\\CAT.JPG"), "D:\\CAT.JPG"); }, true,
       [&] {
         EXPECT_EQ(readFile(d + "/CAT.JPG"), "theirs");
         EXPECT_EQ(readFile(c + "/cat.jpg"), pic);
       }},
      {"move: missing source", [] {}, [&] { fso.MoveFile(test::spelledOnDisk("C:\\NONE.JPG"), "D:\\NONE.JPG"); }, true,
       [&] { onlyFiles(d, {}); }},
      {"move: within one file system", [&] { writeFile(c, "cat.jpg", pic); },
       [&] { fso.MoveFile(test::spelledOnDisk("C:\\CAT.JPG"), "D:\\CAT.JPG"); }, false,
       [&] {
         EXPECT_EQ(readFile(d + "/cat.jpg"), pic);
         onlyFiles(c, {});
       }},
      {"rename: new name taken",
       [&] {
         writeFile(c, "a.jpg", pic);
         writeFile(c, "b.jpg", "other");
       },
       [&] { fso.RenameFile(test::spelledOnDisk("C:\\A.JPG"), "C:\\B.JPG"); }, true,
       [&] {
         EXPECT_EQ(readFile(c + "/b.jpg"), "other");
         EXPECT_EQ(readFile(c + "/a.jpg"), pic);
       }},
      {"rename: case only", [&] { writeFile(c, "cat.jpg", pic); },
       [&] { fso.RenameFile(test::spelledOnDisk("C:\\CAT.JPG"), "C:\\Cat.JPG"); }, false,
       [&] {
         // Unlike a copy or a move, a rename takes the spelling asked for. The new name is already
         // found when case is ignored, but it belongs to the file being renamed, so it does not
         // count as taken.
         onlyFiles(c, {"Cat.JPG"});
         EXPECT_EQ(readFile(c + "/Cat.JPG"), pic);
       }},
      {"rename: case only onto a twin that differs only in case",
       [&] {
         // Here the name found when ignoring case belongs to another file, X.jpg, so what looks
         // like a mere change of case has to be refused.
         writeFile(c, "x.jpg", pic);
         writeFile(c, "X.jpg", "twin");
       },
       [&] { fso.RenameFile(test::spelledOnDisk("C:\\x.jpg"), "C:\\X.JPG"); }, true,
       [&] {
         EXPECT_EQ(readFile(c + "/x.jpg"), pic);
         EXPECT_EQ(readFile(c + "/X.jpg"), "twin");
       }},
      {"rename: to a new name", [&] { writeFile(c, "cat.jpg", pic); },
       [&] { fso.RenameFile(test::spelledOnDisk("C:\\CAT.JPG"), "C:\\kitten.jpg"); }, false,
       [&] { onlyFiles(c, {"kitten.jpg"}); }},
      {"rename: missing source", [] {}, [&] { fso.RenameFile(test::spelledOnDisk("C:\\NONE.JPG"), "C:\\X.JPG"); }, true,
       [&] { onlyFiles(c, {}); }},
      {"delete: read-only refused", [&] { ::chmod(QFile::encodeName(writeFile(c, "ro.jpg", pic)).constData(), 0444); },
       [&] { fso.DeleteFile(test::spelledOnDisk("C:\\RO.JPG")); }, true,
       [&] { EXPECT_EQ(readFile(c + "/ro.jpg"), pic); }},
      {"delete: a writable file", [&] { writeFile(c, "cat.jpg", pic); },
       [&] { fso.DeleteFile(test::spelledOnDisk("C:\\CAT.JPG")); }, false, [&] { onlyFiles(c, {}); }},
      {"delete: missing", [] {}, [&] { fso.DeleteFile(test::spelledOnDisk("C:\\NONE.JPG")); }, true, [] {}},
      {"delete: a folder is no file", [&] { test::makeDir(c, "dir.jpg"); },
       [&] { fso.DeleteFile(test::spelledOnDisk("C:\\DIR.JPG")); }, true, [&] { onlyFiles(c, {"dir.jpg"}); }},
      {"any: drive not ready", [&] { writeFile(c, "cat.jpg", pic); },
       [&] { fso.CopyFile(test::spelledOnDisk("C:\\CAT.JPG"), "E:\\CAT.JPG"); }, true,
       [&] { onlyFiles(c, {"cat.jpg"}); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // removeRecursively() takes the folder itself as well, so both are made again under the same
    // paths, which the drive map still points to. Each case starts with empty drives.
    QDir(c).removeRecursively();
    QDir(d).removeRecursively();
    QDir().mkpath(c);
    QDir().mkpath(d);
    k.setup();
    if (k.fails) {
      EXPECT_THROW(k.op(), FsError);
    } else {
      EXPECT_NO_THROW(k.op());
    }
    // Runs after a failed command too, and even when the expectation above did not hold: what is
    // left on the disk is the real subject of the table.
    k.check();
  }
}

TEST_F(FsTest, RenameRefusesEveryForbiddenCharacterAndLineBreaks) {
  writeFile(c, "cat.jpg", "x");
  const QStringList bad = {"a\\b.jpg",
                           "a/b.jpg",
                           "a:b.jpg",
                           "a*b.jpg",
                           "a?b.jpg",
                           "a\"b.jpg",
                           "a<b.jpg",
                           "a>b.jpg",
                           "a|b.jpg",
                           "a\nb.jpg",
                           "a\r\nb.jpg",
                           "a\tb.jpg",
                           QString(QChar(0x2028)) + "b.jpg",
                           "",
                           ".",
                           ".."};
  for (const QString& name : bad) {
    EXPECT_FALSE(isValidName(name)) << name.toStdString();
    // Joined to the drive, some of these names change meaning: "a\\b.jpg" becomes b.jpg in a
    // folder a, and the empty name becomes the drive's root. Wherever the refusal comes from, it
    // must be an FsError.
    EXPECT_THROW(fso.RenameFile(test::spelledOnDisk("C:\\CAT.JPG"), "C:\\" + name), FsError) << name.toStdString();
  }
  EXPECT_EQ(hostEntries(c), QStringList({"cat.jpg"}));
  EXPECT_TRUE(isValidName("My cat (2001) #1.jpg"));
}

namespace {
// A small tmpfs mounted for one test, so that D: is another host file system.
struct Tmpfs {
  // The mount covers the existing folder, so the drive map needs no change. The size is passed on
  // as a tmpfs option, such as "size=1m".
  explicit Tmpfs(const QString& dir, const char* size) {
    ok = ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, size) == 0;
    path = dir;
  }
  // Unmounts only what was mounted. As a local of the test it goes before the fixture's temporary
  // folder is removed, and MNT_DETACH lets go of the mount even while something still has it in
  // use.
  ~Tmpfs() {
    if (ok) ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
  }
  bool ok;
  QString path;
};
}  // namespace

TEST_F(FsTest, MoveAcrossHostFileSystemsCopiesThenDeletes) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs for a second file system needs root";
  Tmpfs other(d, "size=1m");
  if (!other.ok) GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
  const QByteArray pic(40000, 'p');
  writeFile(c, "cat.jpg", pic);
  fso.MoveFile(test::spelledOnDisk("C:\\CAT.JPG"), "D:\\CAT.JPG");
  EXPECT_EQ(readFile(d + "/cat.jpg"), pic);
  EXPECT_FALSE(QFile::exists(c + "/cat.jpg"));

  // A real full disk midway: the source stays, nothing is left on the destination.
  writeFile(c, "huge.jpg", QByteArray(3 << 20, 'h'));
  // The file is 3,145,728 bytes and the tmpfs holds 1 MiB, so the copy runs out of space on the
  // way. The original may be deleted only after a complete copy.
  EXPECT_THROW(fso.MoveFile(test::spelledOnDisk("C:\\HUGE.JPG"), "D:\\HUGE.JPG"), FsError);
  EXPECT_EQ(readFile(c + "/huge.jpg").size(), 3 << 20);
  EXPECT_EQ(hostEntries(d), QStringList({"cat.jpg"}));
}

// Looks at the machine's real mounts, without the fixture. The paths are compared directly as
// well, so the check does not rest on isVirtualMount() alone.
TEST(FsDefaults, DriveCIsTheHostRootAndVirtualFileSystemsAreNoDrives) {
  const DriveMap map = DriveMap::systemDefault();
  ASSERT_NE(map.find('C'), nullptr);
  EXPECT_EQ(map.find('C')->root, "/");
  for (const Drive& drv : map.drives()) {
    EXPECT_FALSE(isVirtualMount(drv.root)) << drv.root.toStdString();
    EXPECT_FALSE(drv.root.startsWith("/proc") || drv.root.startsWith("/sys")) << drv.root.toStdString();
  }
  EXPECT_TRUE(isVirtualMount("/proc"));
}

TEST(FsDefaults, TheSearchNeverDescendsIntoVirtualFileSystems) {
  FileSystem fso;
  QStringList subs;
  for (const FolderItem& s : fso.GetFolder("C:\\").SubFolders()) subs << s.Name;
  EXPECT_TRUE(subs.contains("usr"));
  EXPECT_FALSE(subs.contains("proc"));
  EXPECT_FALSE(subs.contains("sys"));
}

// ---- names of any bytes ----

namespace {
QString u16(std::initializer_list<char16_t> units) {
  QString s;
  for (const char16_t u : units) s += QChar(u);
  return s;
}
}  // namespace

TEST(HostNames, EveryByteNameMapsToOneStringAndBackToTheSameBytes) {
  struct Row {
    const char* what;
    QByteArray bytes;
    QString name;
  };
  // A byte that is not part of valid UTF-8 becomes the lone unit 0xDC00 plus the byte: 0xFF gives
  // 0xDCFF. The bytes ED B2 80 must be escaped one by one, because decoded they would give U+DC80,
  // the very string that stands for a single byte 0x80, and two names would become one.
  const Row rows[] = {
      {"plain ASCII", "Cat 2001.jpg", "Cat 2001.jpg"},
      {"0xFF", "\xFF", u16({0xDCFF})},
      {"0xFE", "\xFE.jpg", u16({0xDCFE}) + ".jpg"},
      {"a lone 0xC3", "x\xC3.jpg", "x" + u16({0xDCC3}) + ".jpg"},
      {"0xC3 before ASCII", "\xC3(", u16({0xDCC3, '('})},
      {"Latin-1 caf\\xE9", "caf\xE9.jpg", "caf" + u16({0xDCE9}) + ".jpg"},
      {"a surrogate in UTF-8 (ED B2 80)", "\xED\xB2\x80", u16({0xDCED, 0xDCB2, 0xDC80})},
      {"an overlong slash", "\xC0\xAF", u16({0xDCC0, 0xDCAF})},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u16({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
      {"a sequence cut short", "\xE2\x82", u16({0xDCE2, 0xDC82})},
      {"a continuation byte alone", "\x80", u16({0xDC80})},
      {"UTF-8 caf\\xC3\\xA9", "caf\xC3\xA9.jpg", QString::fromUtf8("café.jpg")},
      {"non-Latin scripts", "\xE6\x97\xA5\xE6\x9C\xAC \xCE\xB5\xCE\xBB \xD0\xBF\xD1\x80",
       QString::fromUtf8("日本 ελ пр")},
      // U+1F4FF is written in UTF-16 with a low half of U+DCFF: only a lone one stands for a byte.
      {"a character past U+FFFF, then 0xFE", "\xF0\x9F\x93\xBF\xFE", u16({0xD83D, 0xDCFF, 0xDCFE})},
      {"a real U+FFFD", "\xEF\xBF\xBD", u16({0xFFFD})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(hostName(r.bytes), r.name);
    EXPECT_EQ(hostBytes(r.name), r.bytes);
  }

  // Exhaustively over every name of one and two bytes, and over longer seeded ones: each comes
  // back as itself, and no two share a string.
  QSet<QString> seen;
  for (int a = 1; a < 256; ++a) {
    // b = 0 stands for a name of one byte, as no file name holds a zero byte. That makes 255 names
    // of one byte and 255 * 255 of two, together the 255 * 256 expected below.
    for (int b = 0; b < 256; ++b) {
      QByteArray bytes(1, char(a));
      if (b) bytes += char(b);
      const QString name = hostName(bytes);
      ASSERT_EQ(hostBytes(name), bytes) << a << " " << b;
      seen.insert(name);
    }
  }
  EXPECT_EQ(seen.size(), 255 * 256);
  // The fixed seed gives the same names on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    QByteArray bytes;
    const int len = 1 + int(rng() % 12);
    // Mostly bytes that can start or continue UTF-8 sequences, so that valid and broken mix.
    for (int k = 0; k < len; ++k) bytes += char(rng() % 3 == 0 ? 0x20 + rng() % 0x60 : 0x80 + rng() % 0x80);
    ASSERT_EQ(hostBytes(hostName(bytes)), bytes) << bytes.toHex().constData();
    // Where Qt decodes and encodes the name without loss, the result must be Qt's plain decoding:
    // valid UTF-8 is not escaped. Names with U+FFFD are left out, as Qt also puts that character
    // for bytes it cannot decode.
    if (QString::fromUtf8(bytes).toUtf8() == bytes && !QString::fromUtf8(bytes).contains(QChar(0xFFFD))) {
      ASSERT_EQ(hostName(bytes), QString::fromUtf8(bytes)) << bytes.toHex().constData();
    }
  }
}

TEST(HostNames, UpperCaseAndDisplayKeepEscapedBytesApart) {
  const QString ff = "x" + u16({0xDCFF}) + ".jpg", fe = "x" + u16({0xDCFE}) + ".jpg";
  EXPECT_EQ(upperName(ff), "X" + u16({0xDCFF}) + ".JPG");
  EXPECT_NE(upperName(ff), upperName(fe));
  // The escaped byte 0xE9 is not taken for a Latin-1 é and upper-cased, while ß grows to SS, so
  // the result can be longer than the name.
  EXPECT_EQ(upperName("caf" + u16({0xDCE9}) + " straße"), "CAF" + u16({0xDCE9}) + " STRASSE");
  // A character past U+FFFF keeps its case mapping (U+10428 -> U+10400) beside an escaped byte.
  EXPECT_EQ(upperName(u16({0xD801, 0xDC28, 0xDCFF})), u16({0xD801, 0xDC00, 0xDCFF}));

  // For showing only: the names with 0xFF and 0xFE both come out with U+FFFD, so a displayed name
  // cannot lead back to its file.
  EXPECT_EQ(displayName(ff), "x" + u16({0xFFFD}) + ".jpg");
  // The same unit 0xDCFF stays here, because it is the second half of a pair; only the lone 0xDCFE
  // is replaced.
  EXPECT_EQ(displayName(u16({0xD83D, 0xDCFF, 0xDCFE})), u16({0xD83D, 0xDCFF, 0xFFFD}));
  EXPECT_EQ(displayName("plain"), "plain");

  // A rename may keep a name's escaped bytes; a lone surrogate that stands for no byte is refused.
  EXPECT_TRUE(isValidName(ff));
  EXPECT_FALSE(isValidName(u16({'a', 0xD800, 'b'})));
  // 0xDC41 would stand for the byte 0x41, a plain "A", which is not escaped. Only 0xDC80 to 0xDCFF
  // stand for bytes.
  EXPECT_FALSE(isValidName(u16({'a', 0xDC41})));
  EXPECT_FALSE(isValidName(u16({0xDBFF})));
}

TEST_F(FsTest, NamesThatAreNotUtf8AreListedResolvedAndHandledByTheirOwnBytes) {
  const QByteArray cb = QFile::encodeName(c), db = QFile::encodeName(d);
  const test::RawTreeCleanup cleanC(cb), cleanD(db);
  const QByteArray pic = "picture bytes";
  // Each file's content ends with its original name in bytes, so after a copy, move or rename the
  // content still tells which file it was.
  for (const char* n : {"\xFF.jpg", "\xFE.jpg", "a\xC3.jpg", "caf\xE9.jpg"}) test::writeRaw(cb + "/" + n, pic + n);
  test::makeDirRaw(cb + "/\xFE dir");
  test::writeRaw(cb + "/\xFE dir/pic.jpg", pic);

  // Every entry is there once, and its name encodes back to its bytes.
  QList<QByteArray> listed;
  for (const DirEntry& e : listDirectory(c)) listed << hostBytes(e.name);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, test::entriesRaw(cb));

  // Upper-case drive paths, as the search lists them, find the files; folders open by path
  // and relative to their parent.
  const QString ff = u16({0xDCFF}), fe = u16({0xDCFE}), e9 = u16({0xDCE9}), c3 = u16({0xDCC3});
  bool exists = false;
  EXPECT_EQ(hostBytes(resolve("C:\\CAF" + e9 + ".JPG", &exists)), cb + "/caf\xE9.jpg");
  EXPECT_TRUE(exists);
  // The path comes back spelled as on disk: the drive letter in upper case, DIR as dir, and the
  // escaped byte unchanged.
  EXPECT_EQ(folderPath("c:\\" + fe + " DIR"), "C:\\" + fe + " dir");
  EXPECT_EQ(fso.GetFolder("C:\\" + fe + " DIR").Files().items.at(0).Name, "pic.jpg");
  Folder root = fso.GetFolder("C:\\");
  const Folder sub = root.child(root.SubFolders().items.at(0).Name);
  EXPECT_EQ(Folder(sub).Files().Count(), 1);

  // Copy (through a temporary name in a folder whose name is not UTF-8), move, rename, delete.
  fso.CopyFile(test::spelledOnDisk("C:\\" + ff + ".JPG"), "D:\\" + ff + ".JPG");
  EXPECT_EQ(test::readRaw(db + "/\xFF.jpg"), pic + "\xFF.jpg");
  fso.CopyFile(test::spelledOnDisk("C:\\" + ff + ".JPG"), "C:\\" + fe + " DIR\\" + ff + ".JPG");
  EXPECT_EQ(test::entriesRaw(cb + "/\xFE dir"), QList<QByteArray>({"pic.jpg", "\xFF.jpg"}));
  fso.MoveFile(test::spelledOnDisk("C:\\A" + c3 + ".JPG"), "D:\\A" + c3 + ".JPG");
  EXPECT_EQ(test::readRaw(db + "/a\xC3.jpg"), pic + "a\xC3.jpg");
  EXPECT_THROW(fso.RenameFile(test::spelledOnDisk("C:\\" + fe + ".JPG"), "C:\\" + ff + ".jpg"), FsError);  // taken
  // The new name is valid UTF-8, so the é goes from the single byte E9 to the two bytes C3 A9,
  // while the content still carries the old name.
  fso.RenameFile(test::spelledOnDisk("C:\\CAF" + e9 + ".JPG"), QString::fromUtf8("C:\\café.jpg"));
  EXPECT_EQ(test::readRaw(cb + "/caf\xC3\xA9.jpg"), pic + "caf\xE9.jpg");
  fso.DeleteFile(test::spelledOnDisk("C:\\" + fe + ".JPG"));
  EXPECT_EQ(test::entriesRaw(cb), QList<QByteArray>({"caf\xC3\xA9.jpg", "\xFE dir", "\xFF.jpg"}));
  EXPECT_EQ(test::readRaw(cb + "/\xFF.jpg"), pic + "\xFF.jpg");

  // A failure names the file readably: its bytes that are not UTF-8 as U+FFFD.
  try {
    fso.DeleteFile(test::spelledOnDisk("C:\\" + fe + ".JPG"));
    ADD_FAILURE() << "deleted twice";
  } catch (const FsError& e) {
    // The message shows the path as it was asked for, hence the upper-case J: with the file gone
    // there is no spelling on disk to take.
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(u16({'\\', 0xFFFD, '.', 'J'}))) << e.what();
  }
}
