// The copy and move dialog: every outcome on real files, and how it opens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

#include "app/forms.h"
#include "dialogs/frmPicMove.h"
#include "runtime/dirlistbox.h"
#include "runtime/drivelistbox.h"
#include "sample_pictures.h"
#include "state/Module1.h"
#include "testutil.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

using namespace daxren;
using namespace daxren::test::samples;
namespace M = daxren::Module1;

namespace {

// A temporary folder on another file system than /tmp where the machine has one (/dev/shm),
// so that a move from C: to D: crosses file systems as a move between disks does.
std::unique_ptr<QTemporaryDir> otherFileSystemDir(const QString& near) {
  struct stat a {
  }, b{};
  if (::stat("/dev/shm", &b) == 0 && ::stat(QFile::encodeName(near).constData(), &a) == 0 && a.st_dev != b.st_dev) {
    auto d = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/daxren-XXXXXX"));
    if (d->isValid()) return d;
  }
  return std::make_unique<QTemporaryDir>();
}

struct MoveTest : ::testing::Test {
  test::ProgramScope program;
  test::MessageLog log;
  QTemporaryDir c;
  std::unique_ptr<QTemporaryDir> d = otherFileSystemDir(c.path());
  std::unique_ptr<test::DriveMapScope> drives;
  frmMain* main = nullptr;
  const QByteArray source = encode(filled(8, 6, Qt::red), "BMP");
  const QByteArray other = encode(filled(5, 5, Qt::blue), "BMP");

  void SetUp() override {
    fs::DriveMap map;
    map.add('C', c.path());
    map.add('D', d->path());
    drives = std::make_unique<test::DriveMapScope>(map);
    forms::frmMain()->Show();
    main = forms::frmMain().get();
  }
  // C:\pics\a.bmp on the wall in slot 0, C:\other and D:\out empty; nothing else.
  void fresh() {
    for (const QString& root : {c.path(), d->path()}) {
      QDir dir(root);
      for (const QString& e : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        QFile::setPermissions(dir.filePath(e) + "/a.bmp", QFile::ReadOwner | QFile::WriteOwner);
        QDir(dir.filePath(e)).removeRecursively();
      }
    }
    test::writeFile(c.path(), "pics/a.bmp", source);
    test::makeDir(c.path(), "other");
    test::makeDir(d->path(), "out");
    test::showList({"C:\\PICS\\A.BMP"});
    M::picIndex = 0;
    log.messages.clear();
  }
  // Opens the dialog for "C" or "M" as the viewer does, on a later opening that starts in
  // the folder (OK enabled, as it is there), and presses OK.
  void run(const char* tag, const QString& folder) {
    M::lastMoveDir = folder;
    frmPicMove* dlg = forms::frmPicMove().get();
    dlg->Tag = tag;
    dlg->Show();
    ASSERT_TRUE(dlg->cmdOK->isEnabled());
    dlg->cmdOK->click();
  }
};

}  // namespace

TEST_F(MoveTest, EveryOutcomeOfCopyAndMove) {
  enum Dest { None, Source, Other };
  struct Row {
    const char* what;
    const char* tag;
    const char* folder;
    bool taken;        // a file of the same name waits at the destination
    bool readOnly;     // the source has no write permission
    const char* text;  // the message, or nullptr
    const char* title;
    bool sourceAfter;
    Dest destAfter;
    bool cleared;
  };
  const char* copyTitle = "DaxRen - Image Copy";
  const char* moveTitle = "DaxRen - Image Move";
  const Row rows[] = {
      {"copy, same folder", "C", "C:\\PICS", false, false, "Image Copy to same directory not allowed!", copyTitle, true,
       None, false},
      {"copy, done", "C", "D:\\OUT", false, false, nullptr, nullptr, true, Source, false},
      {"copy, failed", "C", "D:\\OUT", true, false, "Error: Image Copy failed", copyTitle, true, Other, false},
      {"move, same folder in another case", "M", "c:\\pics", false, false, "Image Move to same directory not allowed!",
       moveTitle, true, None, true},
      {"move on one drive, done", "M", "C:\\OTHER", false, false, nullptr, nullptr, false, Source, true},
      {"move on one drive, failed", "M", "C:\\OTHER", true, false, "Error: Image Move failed", moveTitle, true, Other,
       true},
      {"move across drives, copy failed", "M", "D:\\OUT", true, false, "Error: Image Move failed", moveTitle, true,
       Other, true},
      {"move across drives, delete failed", "M", "D:\\OUT", false, true, "Error: Image Delete of Image Move failed",
       moveTitle, true, Source, true},
      {"move across drives, done", "M", "D:\\OUT", false, false, nullptr, nullptr, false, Source, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fresh();
    const QString folder = QString(r.folder);
    const QString destHost = (folder.startsWith("D") ? d->path() + "/out" : c.path() + "/other") + "/a.bmp";
    if (r.taken) test::writeFile(QFileInfo(destHost).absolutePath(), "a.bmp", other);
    if (r.readOnly) QFile::setPermissions(c.filePath("pics/a.bmp"), QFile::ReadOwner | QFile::ReadGroup);
    run(r.tag, folder);
    if (r.text) {
      ASSERT_EQ(log.messages.size(), 1u);
      EXPECT_EQ(log.messages[0].text, r.text);
      EXPECT_EQ(log.messages[0].title, r.title);
      EXPECT_EQ(log.messages[0].icon, MsgIcon::Exclamation);
    } else {
      EXPECT_TRUE(log.messages.empty());
    }
    EXPECT_EQ(QFile::exists(c.filePath("pics/a.bmp")), r.sourceAfter);
    if (r.sourceAfter) {
      EXPECT_EQ(test::readFile(c.filePath("pics/a.bmp")), source);
    }
    if (r.destAfter == Source) {
      EXPECT_EQ(test::readFile(destHost), source);
    } else if (r.destAfter == Other) {
      EXPECT_EQ(test::readFile(destHost), other);
    }
    EXPECT_EQ(main->Image1[0]->Tag.isEmpty(), r.cleared);
    EXPECT_EQ(M::picList[1].isEmpty(), r.cleared);
    EXPECT_EQ(forms::frmPicMove()->Tag, "");
    EXPECT_FALSE(forms::frmPicMove()->isVisible());
    // No file of the copy's making is left beside the destination.
    const QStringList left = QDir(QFileInfo(destHost).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_LE(left.size(), 1) << left.join(",").toStdString();
  }
}

TEST_F(MoveTest, TheFirstOpeningIsInThePicturesFolderAndLaterOnesInTheLastDestination) {
  fresh();
  frmPicMove* dlg = forms::frmPicMove().get();
  dlg->Tag = "C";
  dlg->Show();
  EXPECT_EQ(dlg->Caption(), "DaxRen - Image Copy");
  EXPECT_EQ(dlg->Dir1->Path(), "C:\\pics");
  EXPECT_EQ(dlg->Drive1->Drive().left(2), "c:");
  EXPECT_EQ(dlg->sourceDir, "C:\\PICS");
  EXPECT_EQ(dlg->fileName, "A.BMP");
  EXPECT_FALSE(dlg->cmdOK->isEnabled());
  dlg->Drive1->setDrive("d");  // another drive: its root, and OK may be pressed
  EXPECT_EQ(dlg->Dir1->Path(), "D:\\");
  EXPECT_TRUE(dlg->cmdOK->isEnabled());
  dlg->cmdCancel->click();
  EXPECT_TRUE(M::lastMoveDir.isEmpty());
  EXPECT_EQ(dlg->Tag, "C");
  // OK to a drive root: no doubled "\".
  dlg->Show();
  dlg->Dir1->setPath("D:\\");
  dlg->cmdOK->click();
  EXPECT_EQ(dlg->destPath, "D:\\A.BMP");
  EXPECT_TRUE(QFile::exists(d->filePath("a.bmp")));
  EXPECT_EQ(M::lastMoveDir, "D:\\");
  // The next opening starts there, OK enabled, for a move too.
  dlg->Tag = "M";
  dlg->Show();
  EXPECT_EQ(dlg->Caption(), "DaxRen - Image Move");
  EXPECT_EQ(dlg->Dir1->Path(), "D:\\");
  EXPECT_TRUE(dlg->cmdOK->isEnabled());
  dlg->cmdCancel->click();
  // A remembered folder that is gone: the picture's own folder again, OK disabled.
  M::lastMoveDir = "D:\\GONE";
  dlg->Show();
  EXPECT_EQ(dlg->Dir1->Path(), "C:\\pics");
  EXPECT_FALSE(dlg->cmdOK->isEnabled());
  dlg->cmdCancel->click();
  EXPECT_TRUE(main->Image1[0]->Tag == "C:\\PICS\\A.BMP");
}

TEST_F(MoveTest, APictureInADriveRootOpensOnThatRoot) {
  fresh();
  test::writeFile(c.path(), "b.bmp", source);
  M::picList[1] = "C:\\B.BMP";
  M::picFile[1] = "C:\\b.bmp";  // as the search lists it
  M::listPos = 0;
  main->DisplayPics();
  M::picIndex = 0;
  frmPicMove* dlg = forms::frmPicMove().get();
  dlg->Tag = "M";
  dlg->Show();
  EXPECT_EQ(dlg->sourceDir, "C:");
  EXPECT_EQ(dlg->Dir1->Path(), "C:\\");
  dlg->Dir1->setPath("C:\\OTHER");
  dlg->cmdOK->click();
  EXPECT_TRUE(QFile::exists(c.filePath("other/b.bmp")));
  EXPECT_FALSE(QFile::exists(c.filePath("b.bmp")));
}

TEST_F(MoveTest, FoldersWhoseNamesDifferOnlyInBytesThatAreNotUtf8AreTwoFolders) {
  fresh();
  const QByteArray cb = QFile::encodeName(c.path());
  const test::RawTreeCleanup cleanup(cb);
  for (const char* dir : {"/\xFE", "/\xFF"}) test::makeDirRaw(cb + dir);
  test::writeRaw(cb + "/\xFE/caf\xE9.bmp", source);
  const QString fe = QChar(0xDCFE), ff = QChar(0xDCFF);
  test::showList({"C:\\" + fe + "\\CAF" + QChar(0xDCE9) + ".BMP"});
  M::picIndex = 0;
  log.messages.clear();
  run("C", "C:\\" + ff);
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(test::readRaw(cb + "/\xFF/caf\xE9.bmp"), source);
  // The folder list shows the byte as U+FFFD; its path keeps the byte.
  EXPECT_EQ(forms::frmPicMove()->Dir1->Path(), "C:\\" + ff);
  forms::frmPicMove()->Show();
  EXPECT_EQ(forms::frmPicMove()->Dir1->currentItem()->text(0), "\uFFFD");
  forms::frmPicMove()->cmdCancel->click();
  run("M", "C:\\OTHER");
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(test::readRaw(cb + "/other/caf\xE9.bmp"), source);
  EXPECT_FALSE(test::existsRaw(cb + "/\xFE/caf\xE9.bmp"));
}
