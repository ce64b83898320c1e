// The splash window: what it shows, Go!, the frame click, Quit and the key preview.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "app/forms.h"
#include "app/frmSplash.h"
#include "runtime/twipsgeometry.h"
#include "testutil.h"
#include "wall/frmMain.h"

using namespace daxren;

namespace {
// Each test starts with the splash already shown: SetUp shows it through forms::frmSplash() while
// the ProgramScope member is in place, and keeps a raw pointer for clicks and keys. Once a test
// unloads the splash that pointer must not be used, so later checks ask forms or the scope's ended
// flag.
struct SplashTest : ::testing::Test {
  test::ProgramScope program;
  frmSplash* splash = nullptr;
  void SetUp() override {
    forms::frmSplash()->Show();
    splash = forms::frmSplash().get();
  }
};
}  // namespace

TEST_F(SplashTest, ShowsTheProductNameAndVersionAsDesigned) {
  EXPECT_EQ(splash->lblProductName->text(), "DaxRen");
  EXPECT_EQ(splash->lblVersion->text(), "Version 2.0  Build 7");
  EXPECT_EQ(splash->Label1->text(), "Image Locater - Viewer");
  EXPECT_EQ(splash->CmdGo->text(), "Go!");
  EXPECT_EQ(splash->cmdQuit->text(), "Quit");
  EXPECT_EQ(splash->Caption(), QString());
  EXPECT_FLOAT_EQ(splash->ScaleWidth(), 7380);   // 492 px
  EXPECT_FLOAT_EQ(splash->ScaleHeight(), 6315);  // 421 px
  // Positions are in twips, 15 to the pixel here, so 5775 is 385 px.
  EXPECT_FLOAT_EQ(twips::left(splash->CmdGo), 5775);
  EXPECT_DOUBLE_EQ(splash->lblProductName->font().pointSizeF(), 32.25);
  EXPECT_TRUE(splash->lblProductName->font().bold());
  EXPECT_EQ(splash->CmdGo->font().family(), "MS Sans Serif");
  EXPECT_TRUE(splash->windowFlags() & Qt::Tool);  // kept out of the task bar
  // Centred on the 1920 x 1080 screen by its outer size: the gaps either side differ by a pixel at most.
  const QRect outer = splash->frameGeometry();
  // QRect::right() is the last column inside, hence 1919 and not 1920: a width of 493 from column
  // 713 ends at 1205, leaving gaps of 713 and 714.
  EXPECT_LE(std::abs(outer.left() - (1919 - outer.right())), 1);
  EXPECT_LE(std::abs(outer.top() - (1079 - outer.bottom())), 1);
}

TEST_F(SplashTest, GoOpensTheMainWindowAndUnloadsTheSplash) {
  // A QPointer turns null when its object is deleted, so the unload can be checked without
  // touching a dead window.
  QPointer<frmSplash> s = splash;
  QTest::mouseClick(splash->CmdGo, Qt::LeftButton);
  test::ProgramScope::settle();
  EXPECT_TRUE(s.isNull());
  ASSERT_TRUE(forms::frmMain().loaded());
  EXPECT_TRUE(forms::frmMain()->isVisible());
  EXPECT_FALSE(program.ended);
}

TEST_F(SplashTest, AClickOnTheFrameItselfDoesTheSameButNotOnItsLabels) {
  // This click has to come first, as the one on the frame unloads the splash. Qt hands a mouse
  // press that a child ignores to its parent, so a label's click could otherwise reach Frame1.
  QTest::mouseClick(splash->Label2, Qt::LeftButton);
  EXPECT_FALSE(forms::frmMain().loaded());
  QTest::mouseClick(splash->Frame1, Qt::LeftButton, {}, QPoint(6, 150));
  test::ProgramScope::settle();
  EXPECT_TRUE(forms::frmMain().loaded());
  EXPECT_FALSE(forms::frmSplash().loaded());
}

TEST_F(SplashTest, QuitEndsTheProgram) {
  QTest::mouseClick(splash->cmdQuit, Qt::LeftButton);
  EXPECT_TRUE(program.ended);
  EXPECT_FALSE(forms::frmMain().loaded());
}

TEST_F(SplashTest, ACharacterKeyOnTheFocusedGoButtonEndsTheProgramInsteadOfPressingIt) {
  for (Qt::Key key : {Qt::Key_Space, Qt::Key_A, Qt::Key_Return}) {
    // Every key ends the program, so each round needs its own scope and a newly shown splash.
    test::ProgramScope fresh;
    forms::frmSplash()->Show();
    frmSplash* s = forms::frmSplash().get();
    s->CmdGo->setFocus();
    QTest::keyClick(s->CmdGo, key);
    test::ProgramScope::settle();
    EXPECT_TRUE(fresh.ended) << key;
    EXPECT_FALSE(forms::frmSplash().loaded()) << key;
    EXPECT_FALSE(forms::frmMain().loaded()) << key;
  }
}

TEST_F(SplashTest, AKeyWithoutACharacterDoesNothing) {
  // Shift and F5 send key events whose text is empty.
  QTest::keyClick(splash->CmdGo, Qt::Key_Shift);
  QTest::keyClick(splash->CmdGo, Qt::Key_F5);
  EXPECT_FALSE(program.ended);
  EXPECT_TRUE(forms::frmSplash().loaded());
}
