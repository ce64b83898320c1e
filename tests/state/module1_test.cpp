// The shared state's procedures: the page-button rule through the controls the main window
// registers, the busy pointer, the work area in pixels, and Reset.
#include <gtest/gtest.h>

#include <QRect>
#include <cstdint>
#include <optional>

#include "desktop/pointer.h"
#include "state/Module1.h"

using namespace daxren;
namespace M = daxren::Module1;

namespace {

// What the rule set on the paging controls; nothing for a control it left alone.
struct Controls : M::PageControls {
  std::optional<bool> prev, next, aspect;
  void setPrevEnabled(bool on) override { prev = on; }
  void setNextEnabled(bool on) override { next = on; }
  void setAspectBoxEnabled(bool on) override { aspect = on; }
};

// The state belongs to the whole process, so each test starts from a Reset and ends with one.
class Module1Test : public ::testing::Test {
 protected:
  void SetUp() override { M::Reset(); }
  void TearDown() override {
    // The registered Controls are locals of a test body and are gone by now, so the pointer to
    // them is dropped first.
    M::setPageControls(nullptr);
    M::Reset();
    M::NormalCursor();
  }
};

}  // namespace

TEST_F(Module1Test, ThePageButtonRuleTurnsEachButtonOnOnlyWhereThereIsAPageToGoTo) {
  struct Case {
    const char* page;
    // Positions on the list, counted from 1: the page's first and last picture. Going by the
    // table, prev is on where pageFirst is above 1 and next where listPos is below picCount: 71 to
    // 140 of 210 has both, 141 to 210 only prev.
    std::int16_t pageFirst, listPos;
    double picCount;
    bool prev, next;
    std::optional<bool> aspect;  // the box is only ever turned on, and only with a button
  };
  const Case cases[] = {
      {"no list", 0, 0, 0, false, false, std::nullopt},
      {"the only page", 1, 12, 12, false, false, std::nullopt},
      {"the first of three", 1, 70, 210, false, true, true},
      {"the middle one", 71, 140, 210, true, true, true},
      {"the last one", 141, 210, 210, true, false, true},
      {"a last page of one picture", 141, 141, 141, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // A new one each round, so nothing left from an earlier case can pass for this one's result.
    Controls controls;
    M::setPageControls(&controls);
    M::pageFirst = c.pageFirst;
    M::listPos = c.listPos;
    M::picCount = c.picCount;
    M::ApplyPageButtonRule();
    // An untouched control holds no value and equals neither true nor false, so the rule must
    // switch prev and next each time, off included.
    EXPECT_EQ(controls.prev, c.prev);
    EXPECT_EQ(controls.next, c.next);
    EXPECT_EQ(controls.aspect, c.aspect);
  }
}

TEST_F(Module1Test, WithoutAMainWindowTheProceduresTouchNothing) {
  Controls controls;
  M::setPageControls(&controls);
  EXPECT_EQ(M::pageControls(), &controls);
  M::setPageControls(nullptr);
  EXPECT_EQ(M::pageControls(), nullptr);
  // The middle page, where both buttons and the box would be turned on if the controls were still
  // registered.
  M::pageFirst = 71;
  M::listPos = 140;
  M::picCount = 210;
  M::ApplyPageButtonRule();
  M::EnablePrev();
  M::EnableNext();
  M::DisablePrev();
  M::DisableNext();
  EXPECT_FALSE(controls.prev.has_value());
  EXPECT_FALSE(controls.next.has_value());
  EXPECT_FALSE(controls.aspect.has_value());
}

TEST_F(Module1Test, TheBusyPointerIsASettingNotACount) {
  M::BusyCursor();
  M::BusyCursor();
  EXPECT_TRUE(busyPointerShown());
  // One NormalCursor undoes both BusyCursor calls, and one more changes nothing.
  M::NormalCursor();
  EXPECT_FALSE(busyPointerShown());
  M::NormalCursor();
  EXPECT_FALSE(busyPointerShown());
}

TEST_F(Module1Test, TheWorkAreaInPixelsAndResetPutsEveryValueBack) {
  // The test screen has 15 twips to a pixel.
  M::workLeft = 1500;
  M::workTop = 300;
  M::workWidth = 28800;
  M::workHeight = 15000;
  // Twips divided by 15: 1500 and 300 give 100 and 20, 28800 and 15000 give 1920 and 1000.
  EXPECT_EQ(M::workAreaPixels(), QRect(100, 20, 1920, 1000));

  M::picList[1] = "C:\\A.JPG";
  M::picFile[1] = "C:\\a.jpg";
  M::picCount = 1;
  M::listPos = M::pageFirst = 1;
  M::pageShown = M::picIndex = 1;
  M::picWidth[0] = M::picHeight[0] = M::picRatio[0] = 2;
  M::cellRatio = 3;
  M::titleHeight = 4;
  M::sizeSum = 5;
  M::scanRoot = M::extList = M::lastMoveDir = "x";
  M::Reset();
  EXPECT_TRUE(M::picList[1].isEmpty());
  EXPECT_TRUE(M::picFile[1].isEmpty());
  EXPECT_EQ(M::picCount, 0);
  EXPECT_EQ(M::listPos, 0);
  EXPECT_EQ(M::pageFirst, 0);
  EXPECT_EQ(M::pageShown, 0);
  EXPECT_EQ(M::picIndex, 0);
  EXPECT_EQ(M::picWidth[0] + M::picHeight[0] + M::picRatio[0], 0);
  EXPECT_EQ(M::cellRatio, 0);
  EXPECT_EQ(M::titleHeight, 0);
  EXPECT_EQ(M::sizeSum, 0);
  // A rectangle of 0 x 0 at 0,0: the four work-area values were cleared too.
  EXPECT_EQ(M::workAreaPixels(), QRect());
  EXPECT_TRUE(M::scanRoot.isEmpty() && M::extList.isEmpty() && M::lastMoveDir.isEmpty());
}
