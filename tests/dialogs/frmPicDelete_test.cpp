// The delete confirmation.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "app/forms.h"
#include "desktop/twips.h"
#include "dialogs/frmPicDelete.h"
#include "sample_pictures.h"
#include "state/Module1.h"
#include "testutil.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

using namespace daxren;
using namespace daxren::test::samples;
namespace M = daxren::Module1;

namespace {
// Opens the dialog on the middle one of three pictures. The files have lower-case names on disk
// and upper-case ones on the wall, so a delete must find b.bmp from C:\B.BMP.
struct DeleteTest : test::WindowTest {
  frmPicDelete* dlg = nullptr;
  void SetUp() override {
    for (const char* f : {"a.bmp", "b.bmp", "c.bmp"})
      test::writeFile(tmp.path(), f, encode(filled(6, 4, Qt::red), "BMP"));
    main = test::showList({"C:\\A.BMP", "C:\\B.BMP", "C:\\C.BMP"});
    // Slots count from 0 but picList from 1: slot 1 is Image1[1] and picList[2].
    M::picIndex = 1;
    dlg = forms::frmPicDelete().get();
    dlg->Show();
  }
};
}  // namespace

TEST_F(DeleteTest, TheDesignAndYesWithTheFocus) {
  EXPECT_EQ(dlg->Caption(), "DaxRen - Image Delete");
  EXPECT_EQ(dlg->Label1->text(), "Are You Sure?");
  EXPECT_EQ(dlg->OKButton->text(), "Yes");
  EXPECT_EQ(dlg->CancelButton->text(), "No");
  // Sizes are in twips, 15 to a pixel at 96 dots per inch: 2805 by 1095 is 187 by 73 pixels.
  EXPECT_FLOAT_EQ(dlg->ScaleWidth(), 2805);
  EXPECT_FLOAT_EQ(dlg->ScaleHeight(), 1095);
  // Every control lies inside the client area.
  for (QWidget* w : {static_cast<QWidget*>(dlg->Label1), static_cast<QWidget*>(dlg->OKButton),
                     static_cast<QWidget*>(dlg->CancelButton)})
    EXPECT_TRUE(dlg->rect().contains(w->geometry()));
  EXPECT_EQ(dlg->focusWidget(), dlg->OKButton);
}

TEST_F(DeleteTest, YesDeletesTheFileAndTakesThePictureOffTheWall) {
  dlg->OKButton->click();
  EXPECT_FALSE(QFile::exists(tmp.filePath("b.bmp")));
  EXPECT_TRUE(QFile::exists(tmp.filePath("c.bmp")));
  EXPECT_TRUE(main->Image1[1]->Tag.isEmpty());
  EXPECT_FALSE(main->Image1[1]->isVisible());
  // The entry is emptied, not removed: the list does not close up, and C.BMP keeps both its place
  // in picList and its slot.
  EXPECT_TRUE(M::picList[2].isEmpty());
  EXPECT_EQ(M::picList[3], "C:\\C.BMP");
  EXPECT_EQ(main->Image1[2]->Tag, "C:\\C.BMP");
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(DeleteTest, AReadOnlyFileIsRefusedWithOneMessageAndEverythingStays) {
  // On a Unix file system, removing a file depends on the folder's permissions, not the file's
  // own. The folder stays writable here, so the refusal has to come from the program heeding the
  // file's missing write permission.
  QFile::setPermissions(tmp.filePath("b.bmp"), QFile::ReadOwner);
  dlg->OKButton->click();
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].text, "Error: Image Delete failed");
  EXPECT_EQ(log.messages[0].title, "DaxRen - Image Delete");
  EXPECT_EQ(log.messages[0].icon, MsgIcon::Exclamation);
  // A failed delete closes the dialog as well; only the file, the slot and the list entry stay.
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_TRUE(QFile::exists(tmp.filePath("b.bmp")));
  EXPECT_EQ(main->Image1[1]->Tag, "C:\\B.BMP");
  EXPECT_EQ(M::picList[2], "C:\\B.BMP");
}

TEST_F(DeleteTest, NoOrTheTitleBarCloseLeaveEverything) {
  dlg->CancelButton->click();
  EXPECT_FALSE(dlg->isVisible());
  // The form is asked for again, and dlg is not used after the title-bar close, which may end the
  // form's life.
  forms::frmPicDelete()->Show();
  forms::frmPicDelete()->close();
  test::ProgramScope::settle();
  EXPECT_TRUE(QFile::exists(tmp.filePath("b.bmp")));
  EXPECT_EQ(main->Image1[1]->Tag, "C:\\B.BMP");
  EXPECT_TRUE(log.messages.empty());
}
