// The name window: its design, its caption in both roles, and the rename.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/forms.h"
#include "dialogs/frmPicName.h"
#include "runtime/twipsgeometry.h"
#include "sample_pictures.h"
#include "state/Module1.h"
#include "testutil.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

using namespace daxren;
using daxren::test::writeFile;
namespace M = daxren::Module1;

namespace {

struct NameTest : test::WindowTest {
  frmPicName* name = nullptr;

  // A wall with three real pictures in C:\PICS; the dialog opened on slot 1 as the viewer's
  // Name command opens it (modeless here, so the test can go on).
  void SetUp() override {
    const QByteArray bmp = test::samples::encode(test::samples::filled(8, 8, Qt::red), "BMP");
    for (const char* f : {"pics/ant.bmp", "pics/cat.bmp", "pics/dog.bmp"}) writeFile(tmp.path(), f, bmp);
    main = test::showList({"C:\\PICS\\ANT.BMP", "C:\\PICS\\CAT.BMP", "C:\\PICS\\DOG.BMP"});
    M::picIndex = 1;
    name = forms::frmPicName().get();
    name->cmdReName->show();
    name->cmdClose->show();
    name->Text1->setPlainText(main->Image1[1]->Tag);
    name->Show();
  }
  QStringList onDisk() { return QDir(tmp.filePath("pics")).entryList(QDir::Files, QDir::Name); }
};

}  // namespace

TEST_F(NameTest, TheDesignAndTheCaptionInBothRoles) {
  EXPECT_EQ(name->Caption(), "DaxRen - Displaying ...");
  EXPECT_FLOAT_EQ(name->ScaleWidth(), 3975);
  EXPECT_FLOAT_EQ(name->ScaleHeight(), 1800);
  EXPECT_EQ(name->cmdReName->text(), "Rename");
  EXPECT_EQ(name->cmdClose->text(), "Close");
  EXPECT_NEAR(twips::left(name->cmdClose), 3000, 15);
  EXPECT_NEAR(twips::top(name->cmdReName), 1320, 15);
  EXPECT_EQ(name->Text1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // Tab order: Text1, Rename, Close.
  name->Text1->setFocus();
  QTest::keyClick(name->Text1, Qt::Key_Tab);
  EXPECT_EQ(name->focusWidget(), name->cmdReName);
  QTest::keyClick(name->cmdReName, Qt::Key_Tab);
  EXPECT_EQ(name->focusWidget(), name->cmdClose);
  EXPECT_EQ(name->oldName, "C:\\PICS\\CAT.BMP");
  // Enter adds a line break to the text.
  name->Text1->setFocus();
  name->Text1->moveCursor(QTextCursor::End);
  QTest::keyClick(name->Text1, Qt::Key_Return);
  EXPECT_EQ(name->Text1->toPlainText(), "C:\\PICS\\CAT.BMP\n");
  // The title-bar close destroys it; the window made again has its design caption.
  name->close();
  test::ProgramScope::settle();
  EXPECT_EQ(forms::frmPicName()->Caption(), "DaxRen - File Name");
  M::listPos = 0;
  main->DisplayPics();
  EXPECT_EQ(forms::frmPicName()->Caption(), "DaxRen - File Name");
}

TEST_F(NameTest, ARenameMovesTheFileAndTakesThePictureOffTheWall) {
  name->Text1->setPlainText("C:\\PICS\\KITTEN.BMP");
  name->cmdReName->click();
  EXPECT_EQ(onDisk(), QStringList({"KITTEN.BMP", "ant.bmp", "dog.bmp"}));
  EXPECT_FALSE(name->isVisible());
  EXPECT_TRUE(M::picList[2].isEmpty());
  EXPECT_EQ(M::picCount, 3);
  EXPECT_TRUE(main->Image1[1]->Tag.isEmpty());
  EXPECT_FALSE(main->Image1[1]->isVisible());
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(NameTest, ACaseOnlyChangeRenamesAndAnUnchangedTextDoesNothing) {
  name->cmdReName->click();  // unchanged
  EXPECT_TRUE(name->isVisible());
  EXPECT_EQ(main->Image1[1]->Tag, "C:\\PICS\\CAT.BMP");
  name->Text1->setPlainText("C:\\PICS\\Cat.bmp");
  name->cmdReName->click();
  EXPECT_EQ(onDisk(), QStringList({"Cat.bmp", "ant.bmp", "dog.bmp"}));
  EXPECT_FALSE(name->isVisible());
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(NameTest, AFailedRenameSaysSoOnceKeepsTheWindowAndChangesNothing) {
  struct Case {
    const char* text;
    bool removeSource;
  };
  const Case cases[] = {
      {"C:\\PICS\\DOG.BMP", false},       // taken by another file
      {"C:\\PICS\\dog.bmp", false},       // the same, in its own case
      {"C:\\PICS\\C?T.BMP", false},       // a character a name cannot hold
      {"C:\\PICS\\NEW\nCAT.BMP", false},  // a line break
      {"C:\\NOWHERE\\CAT.BMP", false},    // a folder that does not exist
      {"C:\\PICS\\KITTEN.BMP", true},     // the file is gone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.removeSource) {
      ASSERT_TRUE(QFile::rename(tmp.filePath("pics/cat.bmp"), tmp.filePath("cat.bmp")));
    }
    const QStringList before = onDisk();
    log.messages.clear();
    name->Text1->setPlainText(c.text);
    name->cmdReName->click();
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].text, "Error: Image Rename failed");
    EXPECT_EQ(log.messages[0].title, "DaxRen - Image Rename");
    EXPECT_EQ(log.messages[0].icon, MsgIcon::Exclamation);
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->Text1->toPlainText(), c.text);
    EXPECT_EQ(name->oldName, "C:\\PICS\\CAT.BMP");
    EXPECT_EQ(onDisk(), before);
    EXPECT_EQ(M::picList[2], "C:\\PICS\\CAT.BMP");
    EXPECT_EQ(main->Image1[1]->Tag, "C:\\PICS\\CAT.BMP");
  }
  // A second Rename with the same text tries again.
  name->cmdReName->click();
  EXPECT_EQ(log.messages.size(), 2u);
}

TEST_F(NameTest, CloseOrABackgroundClickRenamesNothing) {
  name->Text1->setPlainText("C:\\PICS\\KITTEN.BMP");
  name->cmdClose->click();
  EXPECT_FALSE(name->isVisible());
  name->Show();
  name->Text1->setPlainText("C:\\PICS\\KITTEN.BMP");
  QTest::mouseClick(name, Qt::LeftButton, {}, QPoint(twips::toPixelsX(2500), twips::toPixelsY(1500)));
  EXPECT_FALSE(name->isVisible());
  EXPECT_EQ(onDisk(), QStringList({"ant.bmp", "cat.bmp", "dog.bmp"}));
  EXPECT_EQ(main->Image1[1]->Tag, "C:\\PICS\\CAT.BMP");
}

// The file renamed is the slot's own, never the one the text box's text happens to name: a
// no-break space stays one, and a twin by case is never taken for the shown one.
TEST_F(NameTest, ARenameActsOnTheSlotsOwnFileNotOnWhatTheTextNames) {
  const QString nbsp = QString("a") + QChar(0x00A0) + "b.bmp";
  auto bmp = [](QColor c) { return test::samples::encode(test::samples::filled(8, 8, c), "BMP"); };
  writeFile(tmp.path(), "pics/" + nbsp, bmp(Qt::blue));
  writeFile(tmp.path(), "pics/a b.bmp", bmp(Qt::green));
  writeFile(tmp.path(), "pics/Cat.bmp", bmp(Qt::yellow));
  const QStringList files = {"C:\\pics\\" + nbsp, "C:\\pics\\Cat.bmp", "C:\\pics\\cat.bmp"};
  for (int i = 0; i < 3; ++i) {
    M::picList[i + 1] = fs::upperName(files[i]);
    M::picFile[i + 1] = files[i];
  }
  M::listPos = 0;
  main->DisplayPics();
  name->Hide();
  for (const int slot : {0, 2}) {
    M::picIndex = slot;
    name->Text1->setPlainText(main->Image1[slot]->Tag);
    name->Show();
    name->cmdReName->click();  // unchanged, also with its no-break space
    EXPECT_TRUE(name->isVisible());
    name->Text1->setPlainText(slot == 0 ? "C:\\PICS\\RENAMED.BMP" : "C:\\PICS\\LOWER.BMP");
    name->cmdReName->click();
    EXPECT_FALSE(name->isVisible());
  }
  EXPECT_EQ(onDisk(), QStringList({"Cat.bmp", "LOWER.BMP", "RENAMED.BMP", "a b.bmp", "ant.bmp", "dog.bmp"}));
  EXPECT_EQ(test::readFile(tmp.filePath("pics/RENAMED.BMP")), bmp(Qt::blue));
  EXPECT_EQ(test::readFile(tmp.filePath("pics/a b.bmp")), bmp(Qt::green));
  EXPECT_EQ(test::readFile(tmp.filePath("pics/Cat.bmp")), bmp(Qt::yellow));
  EXPECT_EQ(test::readFile(tmp.filePath("pics/LOWER.BMP")), bmp(Qt::red));
  EXPECT_TRUE(log.messages.empty());
}
