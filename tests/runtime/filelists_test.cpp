// The drive list and the directory list.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "runtime/dirlistbox.h"
#include "runtime/drivelistbox.h"
#include "testutil.h"

using namespace daxren;

namespace {

// Drives the drive list and the directory list against a small folder tree made on disk, with C
// and D mapped into it. Tests set a drive or path, or act as the user with mouse and keys, then
// compare the rows shown and the number of Change signals. The drive map is declared after the
// temporary folder, so it is destroyed first, while the folders it points to still exist.
struct ListsTest : ::testing::Test {
  QTemporaryDir tmp;
  std::unique_ptr<test::DriveMapScope> drives;
  void SetUp() override {
    for (const char* d : {"c/Pics/Holidays/zoo", "c/Pics/Holidays/Beach", "c/Pics/Holidays/Beach/deep", "c/Music",
                          "c/pics2", "d/Scans"})
      test::makeDir(tmp.path(), d);
    fs::DriveMap map;
    map.add('C', tmp.filePath("c"), "cdrive");
    map.add('D', tmp.filePath("d"), "ddrive");
    // This host folder is never made, so E stands for a drive that is not ready. It has no label
    // either, so its row shows the host path in the brackets.
    map.add('E', tmp.filePath("missing"));
    drives = std::make_unique<test::DriveMapScope>(map);
  }
};

// Walks the tree depth first and puts one dot per ancestor before each text, so "Holidays" below
// "Pics" below the root reads "..Holidays".
QStringList texts(const QTreeWidget& t) {
  QStringList out;
  for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&t)); *it; ++it) {
    int depth = 0;
    for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent()) ++depth;
    out << QString(depth, QLatin1Char('.')) + (*it)->text(0);
  }
  return out;
}

}  // namespace

TEST_F(ListsTest, TheDriveListShowsEachDriveAndSelectsByDesignation) {
  DriveListBox list;
  QSignalSpy changes(&list, &DriveListBox::Change);
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list.itemText(0), "c: [cdrive]");
  EXPECT_EQ(list.itemText(1), "d: [ddrive]");
  EXPECT_EQ(list.itemText(2), "e: [" + tmp.filePath("missing") + "]");
  EXPECT_EQ(list.Drive(), "c: [cdrive]");
  // Four spellings of one drive: the first moves the list from C to D, the other three find D
  // already shown.
  for (const char* d : {"D:", "d", "d: [whatever]", "D:\\"}) {
    list.setDrive(d);
    EXPECT_EQ(list.Drive().left(2), "d:") << d;
  }
  EXPECT_EQ(changes.count(), 1);  // writing the drive it already shows changes nothing
  EXPECT_THROW(list.setDrive("q:"), fs::FsError);
  EXPECT_THROW(list.setDrive(""), fs::FsError);
  EXPECT_THROW(list.setDrive("e:"), fs::FsError);  // not ready
  EXPECT_EQ(list.Drive().left(2), "d:");
  // The user may pick a drive that is not ready; its change event tells the dialog.
  list.setCurrentIndex(2);
  EXPECT_EQ(changes.count(), 2);
  list.setDrive("c");
  EXPECT_EQ(changes.count(), 3);
}

TEST_F(ListsTest, TheDirectoryListShowsThePathDownAndTheSubfoldersBelow) {
  DirListBox list;
  QSignalSpy changes(&list, &DirListBox::Change);
  EXPECT_EQ(list.Path(), "C:\\");
  EXPECT_EQ(texts(list), QStringList({"c:\\", ".Music", ".Pics", ".pics2"}));
  list.setPath("c:\\PICS\\holidays");
  EXPECT_EQ(list.Path(), "C:\\Pics\\Holidays");  // spelled as on disk
  // Siblings of the opened path, such as Music, are gone, and "deep" inside Beach stays out
  // because only direct subfolders are listed.
  EXPECT_EQ(texts(list), QStringList({"c:\\", ".Pics", "..Holidays", "...Beach", "...zoo"}));
  EXPECT_EQ(list.currentItem()->text(0), "Holidays");
  EXPECT_EQ(changes.count(), 1);
  list.setPath("C:\\Pics\\Holidays");
  EXPECT_EQ(changes.count(), 1);
  list.setPath("d:");
  EXPECT_EQ(list.Path(), "D:\\");
  list.setPath("c: [cdrive]");
  EXPECT_EQ(list.Path(), "C:\\");
  EXPECT_EQ(changes.count(), 3);
  // A missing folder, a drive not ready, an unmapped drive, and a path whose second ".." climbs
  // above the root.
  for (const char* bad : {"c:\\nowhere", "e:", "e:\\", "q:\\", "c:\\Pics\\..\\.."}) {
    EXPECT_THROW(list.setPath(bad), fs::FsError) << bad;
    EXPECT_EQ(list.Path(), "C:\\");
  }
  EXPECT_EQ(changes.count(), 3);
}

TEST_F(ListsTest, FoldersOpenByDoubleClickOrFromTheKeys) {
  DirListBox list;
  list.resize(200, 300);
  list.show();
  QSignalSpy changes(&list, &DirListBox::Change);
  // Double click on "Pics".
  QTreeWidgetItem* pics = list.topLevelItem(0)->child(1);
  ASSERT_EQ(pics->text(0), "Pics");
  const QRect r = list.visualItemRect(pics);
  // A double click is a click and then the second press that the system reports as double.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, r.center());
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(list.Path(), "C:\\Pics");
  // Keys alone: type-ahead to "Holidays", Enter opens it; up to the root and Enter goes back.
  QTest::keyClicks(&list, "ho");
  EXPECT_EQ(list.currentItem()->text(0), "Holidays");
  QTest::keyClick(&list, Qt::Key_Return);
  EXPECT_EQ(list.Path(), "C:\\Pics\\Holidays");
  // Opening left Holidays current, so Down lands on Beach, its first subfolder.
  QTest::keyClick(&list, Qt::Key_Down);
  QTest::keyClick(&list, Qt::Key_Return);
  EXPECT_EQ(list.Path(), "C:\\Pics\\Holidays\\Beach");
  QTest::keyClick(&list, Qt::Key_Home);
  QTest::keyClick(&list, Qt::Key_Return);
  EXPECT_EQ(list.Path(), "C:\\");
  // Pics, Holidays, Beach and the root: one signal per folder opened, none for the single click.
  EXPECT_EQ(changes.count(), 4);
}
