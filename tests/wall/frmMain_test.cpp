// The main window at start-up, its placement, layout and the lower-right button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include "app/forms.h"
#include "desktop/screen.h"
#include "runtime/twipsgeometry.h"
#include "state/Module1.h"
#include "testutil.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

using namespace daxren;
namespace M = daxren::Module1;

namespace {
// GoogleTest builds a new fixture object for each test, so program and log belong to one test
// only. The window is opened through open() and not in a SetUp, because a test that replaces the
// work area must do so before Show, when start-up measures it. The pointer returned does not own
// the window.
struct MainTest : ::testing::Test {
  test::ProgramScope program;
  test::MessageLog log;
  frmMain* open() {
    forms::frmMain()->Show();
    return forms::frmMain().get();
  }
};
}  // namespace

// Sizes are in twips, 15 to a pixel here, so 28800 x 16200 is a work area of 1920 x 1080 pixels.
// The window takes 70% of it, 20160 x 11340, and the other 30% is split evenly: 15% of 28800 is
// 4320, and 15% of 16200 is 2430.
TEST_F(MainTest, StartUpMeasuresTheWorkAreaAndCentres70PercentOfIt) {
  frmMain* m = open();
  EXPECT_EQ(m->Caption(), "DaxRen - by Tolvane");
  EXPECT_DOUBLE_EQ(M::workWidth, 28800);
  EXPECT_EQ(M::workHeight, 16200);
  EXPECT_FLOAT_EQ(m->Left(), 4320);
  EXPECT_FLOAT_EQ(m->Width(), 20160);
  EXPECT_FLOAT_EQ(m->Top(), 2430);
  EXPECT_FLOAT_EQ(m->Height(), 11340);
  EXPECT_TRUE(m->isVisible());
  EXPECT_TRUE(log.messages.empty());
}

// Panels at the left and the top (or a work area on a second monitor): the window is centred in
// the work area, and the lower-right button ends it flush with the work area's corner.
TEST_F(MainTest, TheWindowIsCentredInTheWorkAreaAndLowerRightEndsAtItsCorner) {
  setWorkAreaOverride(WorkArea{200, 100, 1800, 1000});
  frmMain* m = open();
  EXPECT_DOUBLE_EQ(M::workLeft, 3000);
  EXPECT_DOUBLE_EQ(M::workTop, 1500);
  EXPECT_FLOAT_EQ(m->Left(), 3000 + 24000 * 0.15f);
  EXPECT_FLOAT_EQ(m->Top(), 1500 + 13500 * 0.15f);
  m->cmdLR->click();
  EXPECT_FLOAT_EQ(m->Left() + m->Width(), 27000);
  EXPECT_FLOAT_EQ(m->Top() + m->Height(), 15000);
}

// Measured when the window loads, and again only when the desktop says its panels or monitors
// changed: a panel started later moves the next placements, not the window.
TEST_F(MainTest, TheWorkAreaIsMeasuredAgainWhenTheDesktopChanges) {
  frmMain* m = open();
  const float left = m->Left();
  setWorkAreaOverride(WorkArea{0, 0, 1920, 1040});  // a bottom panel, not yet told
  QCoreApplication::processEvents();
  EXPECT_EQ(M::workHeight, 16200);
  DesktopWatch::instance().notify();
  QCoreApplication::processEvents();
  EXPECT_EQ(M::workHeight, 15600);
  EXPECT_FLOAT_EQ(m->Left(), left);
  m->cmdLR->click();
  EXPECT_FLOAT_EQ(m->Top() + m->Height(), 15600);
}

TEST_F(MainTest, StartUpLeavesSeventyEmptyBorderedSlotsAndBothPagingButtonsDisabled) {
  frmMain* m = open();
  EXPECT_TRUE(m->chkAR->isChecked());
  EXPECT_TRUE(m->chkTN->isChecked());
  for (ImageBox* slot : m->Image1) {
    EXPECT_TRUE(slot->isEnabled());
    EXPECT_TRUE(slot->isVisible());
    EXPECT_TRUE(slot->border());
    EXPECT_TRUE(slot->stretch());
    EXPECT_TRUE(slot->Tag.isEmpty());
    // A control sits on whole pixels, so cellWidth must go through the same rounding before the
    // two can be equal.
    EXPECT_FLOAT_EQ(twips::width(slot), twips::fromPixelsX(twips::toPixelsX(m->cellWidth)));
  }
  EXPECT_FALSE(m->cmdPrev->isEnabled());
  EXPECT_FALSE(m->cmdNext->isEnabled());
  EXPECT_EQ(M::picIndex, 70);  // left by the first page load
  EXPECT_EQ(M::picCount, 0);
  EXPECT_EQ(m->slidePage->minimum(), 1);
  // An empty list still gets a range of two positions, although there is no page to move to.
  EXPECT_EQ(m->slidePage->maximum(), 2);
  EXPECT_EQ(m->slidePage->value(), 1);
  EXPECT_EQ(m->slidePage->toolTip(), "Page 1 of 2");
  EXPECT_EQ(m->cmdLoad->toolTip(), "Search for pics");
  EXPECT_EQ(m->cmdLR->text(), ".  :");
  // Slot i sits in column i % 10 and row i / 10, below the toolbar.
  const ImageBox* s = m->Image1[57];
  // Slot 57 is in column 7 and row 5; the tolerance of 15 twips allows one pixel of rounding.
  EXPECT_NEAR(twips::left(s), 7 * m->cellWidth, 15);
  EXPECT_NEAR(twips::top(s), 5 * m->cellHeight + twips::height(m->cmdLoad) + 20, 15);
}

TEST_F(MainTest, AFailedWorkAreaQueryIsReportedAndTheWindowGetsTheMinimumSize) {
  // An empty optional stands for a failed query, unlike a WorkArea of some size.
  setWorkAreaOverride(std::optional<WorkArea>());
  frmMain* m = open();
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].text, "Call to SystemParametersInfo failed!");
  EXPECT_EQ(log.messages[0].icon, MsgIcon::None);
  EXPECT_EQ(log.messages[0].title, "DaxRen");
  // 2000 / 15 = 133.33, which becomes 133 pixels, or 1995 twips.
  EXPECT_FLOAT_EQ(m->Width(), 1995);  // 2000 twips as whole pixels
  EXPECT_FLOAT_EQ(m->Height(), 1995);
  EXPECT_FLOAT_EQ(m->Left(), 0);
  EXPECT_FLOAT_EQ(m->Top(), 0);
}

TEST_F(MainTest, LayoutFontsFollowTheWindowsSizeAndLabel1KeepsItsSizeInTheSmallestTier) {
  frmMain* m = open();
  EXPECT_DOUBLE_EQ(m->cmdLoad->font().pointSizeF(), 7);  // sizeSum 31500: top tier
  EXPECT_DOUBLE_EQ(m->Label1->font().pointSizeF(), 8);
  m->setWidth(6000);
  // The width alone gives 6000 + 11340 = 17340, still the top tier; only this second call brings
  // the sum down to the middle one.
  m->setHeight(4500);  // 10500: middle tier
  EXPECT_DOUBLE_EQ(m->Label1->font().pointSizeF(), 7);
  EXPECT_DOUBLE_EQ(m->chkAR->font().pointSizeF(), 6);
  m->setWidth(3000);
  m->setHeight(3000);  // below 8000
  EXPECT_DOUBLE_EQ(m->chkAR->font().pointSizeF(), 4);
  // The smallest tier has no size for Label1, so the 7 points of the middle tier remain.
  EXPECT_DOUBLE_EQ(m->Label1->font().pointSizeF(), 7);
  EXPECT_EQ(m->chkAR->font().family(), "Arial");
}

TEST_F(MainTest, AWindowSetBelowTheMinimumIsRaisedTo2000Twips) {
  frmMain* m = open();
  m->setHeight(900);
  m->setWidth(1200);
  EXPECT_GE(m->Height(), 1995);
  EXPECT_GE(m->Width(), 1995);
  // 134 pixels would be 2010 twips, so together with the lower bound this admits exactly 133.
  EXPECT_LT(m->Width(), 2010);
  EXPECT_TRUE(m->isVisible());
}

TEST_F(MainTest, LowerRightOnASmallWorkAreaEndsFlushWithTheRightEdgeAt2000Twips) {
  setWorkAreaOverride(WorkArea{0, 0, 200, 160});  // 3000 x 2400 twips
  frmMain* m = open();
  m->cmdLR->click();
  EXPECT_FLOAT_EQ(m->Width(), 1995);
  // 40% of 3000 is 1200, which is raised to the minimum. The position has to come from the raised
  // size: 3000 - 1995 = 1005. Worked out from 1200, it would push the window past the right edge.
  EXPECT_FLOAT_EQ(m->Left() + m->Width(), 3000);
  EXPECT_FLOAT_EQ(m->Top() + m->Height(), 2400);
  EXPECT_TRUE(m->isVisible());
}

TEST_F(MainTest, LowerRightOnTheFullScreenTakes40Percent) {
  frmMain* m = open();
  m->cmdLR->click();
  EXPECT_FLOAT_EQ(m->Width(), 11520);
  EXPECT_FLOAT_EQ(m->Height(), 6480);
  EXPECT_FLOAT_EQ(m->Left(), 28800 - 11520);
  EXPECT_FLOAT_EQ(m->Top(), 16200 - 6480);
}

// The lower-right window of a 1024 x 600 screen with a bottom panel is about 410 x 230: the boxes
// are narrower than the style's indicator, gap and label; the labels stay whole there, and a
// larger window draws the boxes exactly as the style does.
TEST_F(MainTest, TheBoxesLabelsStayWholeInTheSmallestWindow) {
  const auto labelRoom = [](QCheckBox* box) {
    QStyleOptionButton o;
    o.initFrom(box);
    o.text = box->text();
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &o, box).width();
  };
  setWorkAreaOverride(WorkArea{0, 0, 1024, 560});
  frmMain* m = open();
  for (QCheckBox* box : {m->chkAR, m->chkTN}) {
    EXPECT_EQ(box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box),
              QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box));
    EXPECT_EQ(box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box),
              QApplication::style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box));
  }
  m->cmdLR->click();
  for (QCheckBox* box : {m->chkAR, m->chkTN}) {
    EXPECT_LT(box->width(), QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                                QApplication::style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) +
                                box->fontMetrics().horizontalAdvance(box->text()));
    EXPECT_GE(labelRoom(box), box->fontMetrics().horizontalAdvance(box->text())) << box->text().toStdString();
  }
}

TEST_F(MainTest, TheArBoxResizesEverySlotAndLeavesPicIndexAt70) {
  frmMain* m = open();
  m->chkAR->click();
  // Start-up already left 70 here, one past the last slot index, and resizing the slots must end
  // with the same value.
  EXPECT_EQ(M::picIndex, 70);
  EXPECT_FALSE(m->chkAR->isChecked());
}

TEST_F(MainTest, AClickOnAnEnabledThumbnailMakesItTheCurrentSlot) {
  frmMain* m = open();
  QTest::mouseClick(m->Image1[23], Qt::LeftButton);
  EXPECT_EQ(M::picIndex, 23);
  m->Image1[42]->setEnabled(false);
  QTest::mouseClick(m->Image1[42], Qt::LeftButton);
  EXPECT_EQ(M::picIndex, 23);  // a disabled slot takes no click
}

TEST_F(MainTest, AMinimisedWindowIsNotLaidOut) {
  frmMain* m = open();
  const double before = M::sizeSum;
  m->setWindowState(Qt::WindowMinimized);
  m->setWidth(6000);
  // The layout writes sizeSum, so an unchanged value shows that no layout ran for the new width.
  EXPECT_DOUBLE_EQ(M::sizeSum, before);
  m->setWindowState(Qt::WindowNoState);
  // A width other than the 6000 set above makes this a real change of size.
  m->setWidth(6500);
  EXPECT_NE(M::sizeSum, before);
}

TEST_F(MainTest, ClosingTheMainWindowEndsTheProgram) {
  frmMain* m = open();
  m->close();
  EXPECT_TRUE(program.ended);
}
