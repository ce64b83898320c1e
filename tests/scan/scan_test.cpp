// The search on real temporary trees: the walk, the collection, the sorts and the limits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "files/filesystem.h"
#include "pictures/picture.h"
#include "sample_pictures.h"
#include "scan/FolderReadAhead.h"
#include "scan/HeadlessScanView.h"
#include "scan/ScanFolders.h"
#include "state/Module1.h"
#include "testutil.h"

using namespace daxren;
namespace M = daxren::Module1;

namespace {

// Runs ScanFolders on real temporary trees that stand in for drive C and checks what the search
// leaves behind. A test lays out files, sets the choices on a HeadlessScanView and starts the
// search; the results are then read from the global state in Module1 and from the label and
// progress histories the view recorded. Hooks such as onYield run during the search, which is how
// tests press Stop, change a choice or alter the disk midway. Because Module1 is shared by the
// tests, it is reset before and after each one.
struct ScanTest : ::testing::Test {
  QTemporaryDir tmp;
  // Made in SetUp, as the map needs the temporary path. It is declared after tmp, so the drive
  // mapping ends before the tree is removed.
  std::unique_ptr<test::DriveMapScope> scope;
  HeadlessScanView view;

  void SetUp() override {
    fs::DriveMap map;
    map.add('C', tmp.path());
    scope = std::make_unique<test::DriveMapScope>(map);
    M::Reset();
    // Histories are needed because the labels are overwritten during the search and end up cleared
    // or showing the last step.
    view.recordHistory = true;
    view.path = "C:\\";
    view.checked[3] = true;  // jpg
  }
  void TearDown() override { M::Reset(); }
  void files(std::initializer_list<const char*> rels) {
    for (const char* r : rels) test::writeFile(tmp.path(), r);
  }
  void dirs(std::initializer_list<const char*> rels) {
    for (const char* r : rels) test::makeDir(tmp.path(), r);
  }
  // The list counts from 1, so the loop runs from 1 up to and including picCount.
  QStringList list() const {
    QStringList out;
    for (int i = 1; i <= int(M::picCount); ++i) out << M::picList[i];
    return out;
  }
  // The folders visited, in order, as Label1 showed them during the walk.
  QStringList visits() const {
    // Folder labels are told from texts such as "Sorting 1 images" by their final backslash. When
    // pictures were found, the collection's own folder labels, in upper case, end the same way and
    // would be included too.
    QStringList out;
    for (const QString& l : view.label1History)
      if (l.endsWith("\\")) out << QString(l).replace("  \\", "\\");
    return out;
  }
};

}  // namespace

TEST_F(ScanTest, ADriveRootIsKeptAsTwoCharactersAndShownWithSpacedBackslashes) {
  files({"a.jpg"});
  ScanFolders(view);
  // The root loses its final backslash, so joining it with "\" and a name gives C:\A.JPG with a
  // single separator.
  EXPECT_EQ(M::scanRoot, "C:");
  EXPECT_EQ(view.label1History.first(), "C:  \\");
  EXPECT_EQ(list(), QStringList({"C:\\A.JPG"}));
  EXPECT_EQ(M::extList, "*.JPG");
}

TEST_F(ScanTest, ASubfolderIsShownWhileVisitedAndListedInUpperCase) {
  files({"Pics/2001/a.jpg"});
  view.path = "C:\\Pics";
  ScanFolders(view);
  // The root and the label keep the case they were given or found in; the picture list alone is in
  // upper case.
  EXPECT_EQ(M::scanRoot, "C:\\Pics");
  EXPECT_TRUE(view.label1History.contains("C:  \\Pics  \\2001  \\"));
  EXPECT_EQ(list(), QStringList({"C:\\PICS\\2001\\A.JPG"}));
}

TEST_F(ScanTest, StartLocksTheChoicesBuildsTheTypeListAndTheEndUnlocksThem) {
  files({"a.bmp", "b.jpg", "c.gif"});
  view.checked[0] = true;  // bmp and jpg
  bool lockedDuringWalk = false;
  // The locks can be seen just while the search runs. The flag is set again at each yield, so it
  // ends with the state at the last one.
  view.onYield = [&] {
    lockedDuringWalk =
        !view.typeEnabled[0] && !view.typeEnabled[5] && !view.chkAllEnabled && !view.dirEnabled && !view.driveEnabled;
  };
  ScanFolders(view);
  EXPECT_TRUE(lockedDuringWalk);
  EXPECT_EQ(M::extList, "*.BMP; *.JPG");
  // A tag stands at the index of its checked type, 0 and 3 here, and the unchecked ones are left
  // empty. The type list follows the same order.
  EXPECT_EQ(view.tags, (std::array<QString, 6>{"BMP", "", "", "JPG", "", ""}));
  EXPECT_EQ(list(), QStringList({"C:\\A.BMP", "C:\\B.JPG"}));
  EXPECT_TRUE(view.typeEnabled[0] && view.chkAllEnabled && view.dirEnabled && view.driveEnabled);
  EXPECT_EQ(view.label2, " ");
  EXPECT_FALSE(view.progressVisible);
}

TEST_F(ScanTest, NoTypeCheckedWalksNothingAndKeepsTheRoot) {
  files({"a.jpg"});
  // Stands for the result of an earlier search. Starting with no type checked clears the count but
  // leaves the old root, and the labels are never touched.
  M::scanRoot = "D:\\OLD";
  M::picCount = 5;
  view.checked[3] = false;
  const ScanStats s = ScanFolders(view);
  EXPECT_EQ(M::picCount, 0);
  EXPECT_EQ(M::scanRoot, "D:\\OLD");
  EXPECT_EQ(s.passes, 0);
  EXPECT_TRUE(view.label1History.isEmpty());
  EXPECT_TRUE(view.typeEnabled[3] && view.chkAllEnabled);
}

TEST_F(ScanTest, TheWalkIsDepthFirstWithOneYieldAPass) {
  dirs({"A/X", "B"});
  int yields = 0;
  view.onYield = [&] { ++yields; };
  const ScanStats s = ScanFolders(view);
  EXPECT_EQ(visits(), QStringList({"C:\\", "C:\\A\\", "C:\\A\\X\\", "C:\\B\\"}));
  // For F folders the walk takes 2F - 1 passes, so the root, A, X and B give 2 * 4 - 1 = 7.
  EXPECT_EQ(s.passes, 7);
  EXPECT_EQ(yields, 7);
  EXPECT_EQ(view.label2History.last(), " ");
  EXPECT_TRUE(view.label2History.contains("Directories Scanned 4"));
  EXPECT_FALSE(view.label2History.contains("Directories Scanned 5"));
}

TEST_F(ScanTest, WithoutSubfoldersOnlyTheRootIsVisited) {
  files({"a.jpg", "sub/b.jpg"});
  view.subDirs = false;
  const ScanStats s = ScanFolders(view);
  EXPECT_EQ(s.dirsScanned, 1);
  EXPECT_EQ(view.label2History.first(), "Directories Scanned 1");
  EXPECT_EQ(list(), QStringList({"C:\\A.JPG"}));
}

TEST_F(ScanTest, OnlyAFolderNamedExactlyRecyclIsPassedOver) {
  // RECYCL and Recycl are two folders on a case-sensitive disk. The name test is case-sensitive as
  // well, so Recycl is walked, and upper-casing then makes its picture appear under C:\RECYCL.
  files({"RECYCL/a.jpg", "RECYCL/deep/b.jpg", "RECYCLED/c.jpg", "RECYCLER/d.jpg", "Recycl/e.jpg"});
  const ScanStats s = ScanFolders(view);
  EXPECT_EQ(list(), QStringList({"C:\\RECYCL\\E.JPG", "C:\\RECYCLED\\C.JPG", "C:\\RECYCLER\\D.JPG"}));
  // The root, RECYCLED, RECYCLER and Recycl. The folder passed over is not counted here, but it
  // costs one pass, the R in the sum below: 8 - 1 + 1 = 8.
  EXPECT_EQ(s.dirsScanned, 4);
  EXPECT_EQ(s.passes, 2 * 4 - 1 + 1);  // 2F - 1 + R
}

TEST_F(ScanTest, TheTypeTestTrimsAndTakesTheTextAfterTheLastPeriod) {
  struct Case {
    const char* name;
    bool passes;
  };
  // A name without a period counts as its own extension, so "jpg" passes and "noext" does not. A
  // final period gives an empty extension.
  const Case cases[] = {{"A.JPG", true},      {"b.jpg", true},   {"c.JpG", true}, {"d.jpeg", false},
                        {"e.jpg.txt", false}, {"jpg", true},     {".jpg", true},  {"f.", false},
                        {"  g.jpg", true},    {"h.jpg  ", true}, {"noext", false}};
  for (const Case& c : cases) {
    const QString n = QString::fromLatin1(c.name);
    // FileExt is handed a name already trimmed; without that, "h.jpg  " would end in spaces and
    // fail to match.
    EXPECT_EQ(FileExt(n.trimmed()) == "JPG", c.passes) << c.name;
  }
  EXPECT_EQ(FileExt("a."), "");
  EXPECT_EQ(FileExt("jpg"), "JPG");
  EXPECT_EQ(FileExt("x.tar.Gz"), "GZ");

  for (const Case& c : cases) test::writeFile(tmp.path(), QString::fromLatin1(c.name));
  ScanFolders(view);
  // The names as they stand on disk, spaces included, so each path names its file.
  EXPECT_EQ(list(),
            QStringList({"C:\\  G.JPG", "C:\\.JPG", "C:\\A.JPG", "C:\\B.JPG", "C:\\C.JPG", "C:\\H.JPG  ", "C:\\JPG"}));
  bool exists = false;
  // The list holds upper case while the file on disk is "  g.jpg", so resolving has to ignore case
  // yet keep the leading spaces.
  fs::resolve("C:\\  G.JPG", &exists);
  EXPECT_TRUE(exists);
}

TEST_F(ScanTest, TheFinalOrderKeepsAFoldersOwnPicturesBeforeItsSubfolders) {
  files({"A/X.JPG", "AB/Y.JPG", "A/B/Z.JPG", "A-1/W.JPG", "P/Z.JPG", "P/A/B.JPG", "P/a2.jpg", "P/_u.jpg", "P/1.jpg"});
  ScanFolders(view);
  // This is not the plain order of the full paths. That would put AB\Y.JPG before A\X.JPG, as B
  // (0x42) is less than the backslash (0x5C), and P\A\B.JPG before P\Z.JPG. Within one folder the
  // names go by character code, so _U follows Z.
  EXPECT_EQ(list(), QStringList({"C:\\A-1\\W.JPG", "C:\\A\\X.JPG", "C:\\AB\\Y.JPG", "C:\\A\\B\\Z.JPG", "C:\\P\\1.JPG",
                                 "C:\\P\\A2.JPG", "C:\\P\\Z.JPG", "C:\\P\\_U.JPG", "C:\\P\\A\\B.JPG"}));
}

TEST_F(ScanTest, OneFolderWithOnePictureNeedsNoSortStep) {
  files({"Pics/Cat.jpg"});
  view.path = "C:\\Pics";
  ScanFolders(view);
  EXPECT_EQ(list(), QStringList({"C:\\PICS\\CAT.JPG"}));
  // The last labels show the folder being collected, then the two sort phases. The phases are
  // announced even when there is a single picture to sort.
  EXPECT_EQ(view.label1History.mid(view.label1History.size() - 3),
            QStringList({"C:  \\PICS  \\", "Sorting 1 images (phase 1)...", "Sorting 1 images (phase 2)..."}));
  EXPECT_TRUE(view.label1History.contains("Sorting 1 directories..."));
  // Folder sort and phase 1 run no step; phase 2 moves the bar to 1 of 1.
  EXPECT_EQ(view.progressHistory, QStringList({"show 1", "hide", "show 1", "show 1", "1", "hide", "hide"}));
}

TEST_F(ScanTest, SortStepsMoveTheBarThroughEachPosition) {
  files({"b/1.jpg", "a/2.jpg", "a/1.jpg", "c/3.jpg"});
  ScanFolders(view);
  EXPECT_EQ(list(), QStringList({"C:\\A\\1.JPG", "C:\\A\\2.JPG", "C:\\B\\1.JPG", "C:\\C\\3.JPG"}));
  const qsizetype phase1 = view.progressHistory.indexOf("show 4");
  // Four pictures take steps 1, 2 and 3, one fewer than there are entries. That agrees with a
  // single picture needing no step in this phase.
  EXPECT_EQ(view.progressHistory.mid(phase1, 4), QStringList({"show 4", "1", "2", "3"}));
  EXPECT_TRUE(view.label2History.contains("Images Found 4"));
}

TEST_F(ScanTest, StopBeforeAnyMatchEndsWithAnEmptyList) {
  files({"a/x.jpg", "b/y.jpg"});
  // Stop comes at the first yield, when the root has been visited but neither a nor b. The root
  // holds no picture itself, so nothing is collected.
  view.onYield = [&] { view.running = false; };
  const ScanStats s = ScanFolders(view);
  EXPECT_EQ(s.dirsScanned, 1);
  EXPECT_EQ(M::picCount, 0);
  EXPECT_EQ(view.label2, " ");
}

TEST_F(ScanTest, StopMidwayCollectsAndSortsTheFoldersVisitedSoFar) {
  files({"a/x.jpg", "a/b.jpg", "b/y.jpg", "c/z.jpg"});
  int passes = 0;
  view.onYield = [&] {
    if (++passes == 3) view.running = false;  // Stop pressed during the third pass
  };
  const ScanStats s = ScanFolders(view);
  EXPECT_EQ(s.dirsScanned, 2);  // the root and a
  // Stopping ends the walk, not the work after it: what a had given is still collected and sorted,
  // while b and c were not reached.
  EXPECT_EQ(list(), QStringList({"C:\\A\\B.JPG", "C:\\A\\X.JPG"}));
}

TEST_F(ScanTest, TheSubfolderBoxIsReadAtEachVisit) {
  files({"a/x.jpg", "a/deep/d.jpg", "b/y.jpg", "b/deep/e.jpg"});
  view.onYield = [&] {
    // The label names the folder visited last, so the hook can tell that the root's visit is the
    // one just done.
    if (view.label1 == "C:  \\") view.subDirs = false;  // ticked off right after the root's visit
  };
  ScanFolders(view);
  // The root stored a and b before the change; a and b, visited after it, store none of theirs.
  EXPECT_EQ(list(), QStringList({"C:\\A\\X.JPG", "C:\\B\\Y.JPG"}));
}

TEST_F(ScanTest, ExactlyTheLimitIsKeptWithoutAMessage) {
  // Ten folders of 1000 would make 10000 files; the condition leaves out the last, giving 9999.
  // Folder numbers run downwards, from d9 to d0, so the order of creation cannot pass for a sorted
  // result.
  for (int f = 0; f < 10; ++f)
    for (int i = 0; i < 1000; ++i)
      if (f * 1000 + i < 9999)
        test::writeFile(tmp.path(), QStringLiteral("d%1/p%2.jpg").arg(9 - f).arg(i, 4, 10, QChar('0')));
  int messages = 0;
  view.onMessage = [&](const QString&, const QString&) { ++messages; };
  ScanFolders(view);
  EXPECT_EQ(messages, 0);
  EXPECT_EQ(M::picCount, 9999);
  const QStringList l = list();
  // Plain string order suffices as a check here, since the folders are siblings with names of
  // equal length and padded picture numbers.
  EXPECT_TRUE(std::is_sorted(l.begin(), l.end()));
}

TEST_F(ScanTest, OneMoreThanTheLimitShowsTheMessageOnceAndKeeps9999Sorted) {
  for (int f = 0; f < 10; ++f)
    for (int i = 0; i < 1001; ++i)
      test::writeFile(tmp.path(), QStringLiteral("d%1/p%2.jpg").arg(9 - f).arg(i, 4, 10, QChar('0')));
  QStringList shown;
  // Also notes the label at the moment of the message: the picture over the limit has been
  // counted, as 10000, though 9999 are kept. A second message would add three more entries and
  // fail the comparison.
  view.onMessage = [&](const QString& text, const QString& title) { shown << text << title << view.label2; };
  ScanFolders(view);
  EXPECT_EQ(shown, QStringList({"More than 9,999 images found, scanning stopped", "Daxren - Drive Scan",
                                "Images Found 10000"}));
  EXPECT_EQ(M::picCount, 9999);
  const QStringList l = list();
  EXPECT_TRUE(std::is_sorted(l.begin(), l.end()));
  EXPECT_EQ(l.first(), "C:\\D0\\P0000.JPG");  // folders are collected in sorted order
  // Folders d0 to d8 give 9 * 1001 = 9009 pictures, which leaves 9999 - 9009 = 990 from d9, that
  // is p0000 to p0989.
  EXPECT_EQ(l.last(), "C:\\D9\\P0989.JPG");
}

TEST_F(ScanTest, AFolderRemovedDuringTheWalkIsPassedOver) {
  files({"a/x.jpg", "b/y.jpg", "c/z.jpg"});
  // Removed after the root was read, just before b itself is read (ahead of its visit).
  const QString b = tmp.filePath("b");
  // The hook is set outside the view and stays until it is replaced, so it is cleared right after
  // the search and cannot act on later tests.
  daxren::testing::setBeforeRead([b](const QString& name) {
    if (name == QLatin1String("b")) QDir(b).removeRecursively();
  });
  const ScanStats s = ScanFolders(view);
  daxren::testing::setBeforeRead(nullptr);
  // The root, a, b and c. The removed folder still counts as visited, though it adds no picture.
  EXPECT_EQ(s.dirsScanned, 4);
  EXPECT_EQ(list(), QStringList({"C:\\A\\X.JPG", "C:\\C\\Z.JPG"}));
}

TEST_F(ScanTest, ASearchStartedAgainReadsTheTreeAnew) {
  // Wide enough that the first search's workers hold listings ahead when it is stopped.
  for (int i = 0; i < 50; ++i) test::writeFile(tmp.path(), QStringLiteral("d%1/p.jpg").arg(i, 2, 10, QChar('0')));
  view.onYield = [&] {
    // Stops once d01 has been visited, so the first list holds the pictures of d00 and d01.
    if (view.label1 == "C:  \\d01  \\") view.running = false;
  };
  ScanFolders(view);
  EXPECT_EQ(list(), QStringList({"C:\\D00\\P.JPG", "C:\\D01\\P.JPG"}));
  // One folder disappears and another gains a picture between the searches. A listing kept from
  // the first would show d02 still there or miss q.jpg.
  QDir(tmp.filePath("d02")).removeRecursively();
  test::writeFile(tmp.path(), "d03/q.jpg");
  // The first search was stopped by clearing this flag, so it has to be set again. The hook goes
  // too, or the second search would stop at d01 as well.
  view.running = true;
  view.onYield = nullptr;
  const ScanStats s = ScanFolders(view);
  EXPECT_EQ(s.dirsScanned, 1 + 49);
  // Of the 49 folders left, 48 hold one picture and d03 holds two: 48 + 2 = 50.
  EXPECT_EQ(M::picCount, 50);
  EXPECT_FALSE(list().contains("C:\\D02\\P.JPG"));
  EXPECT_TRUE(list().contains("C:\\D03\\Q.JPG"));
}

TEST_F(ScanTest, TheCollectionTakesThePicturesAsTheWalkReadThemWithoutReadingAgain) {
  files({"a/x.jpg", "b/y.jpg"});
  view.onYield = [&] {
    // When b's label shows, a has been listed but the collection has not begun, so a second read
    // of a would find nothing.
    if (view.label1 == "C:  \\b  \\") QDir(tmp.filePath("a")).removeRecursively();  // after a was listed
  };
  ScanFolders(view);
  // The folder is gone, as a picture deleted after any search would be: the list names what
  // the walk found, as it found it.
  EXPECT_EQ(list(), QStringList({"C:\\A\\X.JPG", "C:\\B\\Y.JPG"}));
}

TEST_F(ScanTest, WideDeepAndLoopingTreesAreWalkedWhole) {
  for (int i = 0; i < 400; ++i) test::makeDir(tmp.path(), QStringLiteral("wide/s%1").arg(i, 3, 10, QChar('0')));
  test::writeFile(tmp.path(), "wide/s399/last.jpg");
  QString deep = "deep";
  for (int i = 0; i < 120; ++i) deep += "/d";
  test::writeFile(tmp.path(), deep + "/bottom.jpg");
  test::makeDir(tmp.path(), "loop");
  // The link leads from loop back to the top of the tree. Following it would walk the same folders
  // again and again.
  ASSERT_EQ(::symlink("..", QFile::encodeName(tmp.filePath("loop/up")).constData()), 0);
  test::writeFile(tmp.path(), "loop/l.jpg");
  const ScanStats s = ScanFolders(view);
  // The root, wide and its 400 subfolders, deep and its 120 levels, and loop: 524 in all. The link
  // up is not counted.
  EXPECT_EQ(s.dirsScanned, 1 + 1 + 400 + 1 + 120 + 1);
  QString deepPath = "C:\\DEEP";
  for (int i = 0; i < 120; ++i) deepPath += "\\D";
  EXPECT_EQ(list(), QStringList({deepPath + "\\BOTTOM.JPG", "C:\\LOOP\\L.JPG", "C:\\WIDE\\S399\\LAST.JPG"}));
}

TEST_F(ScanTest, AnUnreadableFolderIsPassedOver) {
  files({"open/a.jpg", "shut/b.jpg", "shut/inner/c.jpg"});
  ::chmod(QFile::encodeName(tmp.path()).constData(), 0755);
  ::chmod(QFile::encodeName(tmp.filePath("shut")).constData(), 0);
  const bool ok = test::asOrdinaryUser([&] {
    const ScanStats s = ScanFolders(view);
    // The three are the root, open and shut. A folder that cannot be read counts as visited, but
    // inner, below it, is never found.
    return list() == QStringList({"C:\\OPEN\\A.JPG"}) && s.dirsScanned == 3;
  });
  ::chmod(QFile::encodeName(tmp.filePath("shut")).constData(), 0755);
  EXPECT_TRUE(ok);
}

#include <QElapsedTimer>

#include "scan/RepaintThrottle.h"

TEST(RepaintThrottle, AllowsAboutSixtyRepaintsASecond) {
  RepaintThrottle t(16);
  // A new throttle is due at once, without waiting for its first interval.
  EXPECT_TRUE(t.due());
  int allowed = 0;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 200) allowed += t.due();
  EXPECT_GE(allowed, 1);  // a loaded machine may pause the loop; the ceiling is what counts
  // At 16 ms apart, 200 ms holds 12 full intervals, so 14 leaves a little slack. Staying under it
  // requires due() to start a new interval whenever it answers true.
  EXPECT_LE(allowed, 14);
  // After a reset the next repaint is allowed immediately, even if the last was less than 16 ms
  // ago.
  t.reset();
  EXPECT_TRUE(t.due());
}

TEST_F(ScanTest, NamesThatAreNotUtf8AreListedOnceEachAndWorkThroughTheServices) {
  // Pictures with a byte that is not UTF-8 (two differing only there), a lone 0xC3, a Latin-1
  // "café", and one in a folder whose name holds 0xFE. Each has its own width.
  const QByteArray root = QFile::encodeName(tmp.path());
  const test::RawTreeCleanup cleanup(root);
  // 0xFF and 0xFE never occur in UTF-8. 0xC3 and 0xE9 each begin a longer sequence, which the
  // period after them breaks off.
  const QByteArray names[] = {"x\xFF.jpg", "x\xFE.jpg", "\xC3.jpg", "caf\xE9.jpg", "\xFE/\xFF.jpg"};
  test::makeDirRaw(root + "/\xFE");
  for (int i = 0; i < 5; ++i)
    test::writeRaw(root + "/" + names[i], test::samples::encode(test::samples::filled(20 + i, 10, Qt::red), "JPEG"));

  ScanFolders(view);
  // A byte that cannot be decoded is carried as 0xDC00 plus its value, so 0xFF becomes U+DCFF.
  // These are lone surrogates, absent from valid text, so names differing in one such byte stay
  // different and can be turned back into the same bytes.
  const QString ff = QChar(0xDCFF), fe = QChar(0xDCFE), c3 = QChar(0xDCC3), e9 = QChar(0xDCE9);
  const QStringList expected = {"C:\\CAF" + e9 + ".JPG", "C:\\X" + fe + ".JPG", "C:\\X" + ff + ".JPG",
                                "C:\\" + c3 + ".JPG", "C:\\" + fe + "\\" + ff + ".JPG"};
  // An assertion that ends the test, because the steps below pick files by their place in this
  // list and would otherwise copy, rename or delete the wrong ones.
  ASSERT_EQ(list(), expected);
  // Each entry names its own file.
  const int byEntry[] = {3, 1, 0, 2, 4};
  for (int i = 0; i < 5; ++i) {
    bool exists = false;
    EXPECT_EQ(fs::hostBytes(fs::resolve(expected[i], &exists)), root + "/" + names[byEntry[i]]) << i;
    EXPECT_TRUE(exists) << i;
  }

  // A thumbnail through the picture service: the picture in the folder, 24 pixels wide.
  const Picture thumb = pictures::loadForBox(expected[4], QSize(48, 48));
  EXPECT_FALSE(thumb.isEmpty());
  // The fifth picture was written 20 + 4 = 24 wide. The size shows both that the right file was
  // opened and that a picture smaller than the box is not enlarged.
  EXPECT_EQ(thumb.pixels, QSize(24, 10));

  // Copy into the folder, rename to UTF-8, delete, each on the entry's own file as the search
  // found it: on disk by the names' own bytes.
  fs::FileSystem fso;
  // These entries count from 1, unlike expected: file(3) goes with expected[2], the name holding
  // 0xFF.
  const auto file = [](int entry) { return M::picFile[entry]; };
  fso.CopyFile(file(3), "C:\\" + fe + "\\X" + ff + ".JPG");
  EXPECT_EQ(test::readRaw(root + "/\xFE/x\xFF.jpg"), test::readRaw(root + "/x\xFF.jpg"));
  fso.RenameFile(file(1), QString::fromUtf8("C:\\café.jpg"));
  EXPECT_TRUE(test::existsRaw(root + "/caf\xC3\xA9.jpg"));
  fso.DeleteFile(file(2));
  // Entry 1 now has its UTF-8 name and entry 2, the one with 0xFE, is gone. Its near twin with
  // 0xFF remains, so the delete did not confuse the two.
  EXPECT_EQ(test::entriesRaw(root), QList<QByteArray>({"caf\xC3\xA9.jpg", "x\xFF.jpg", "\xC3.jpg", "\xFE"}));
  EXPECT_EQ(test::entriesRaw(root + "/\xFE"), QList<QByteArray>({"x\xFF.jpg", "\xFF.jpg"}));
}
