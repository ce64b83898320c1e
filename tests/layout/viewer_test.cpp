// The viewer's layout arithmetic and the drag, without windows.
#include <gtest/gtest.h>

#include <cmath>

#include "layout/Drag.h"
#include "layout/viewerlayout.h"

using namespace daxren::viewer;

namespace {

// Whole twips, so the design's own numbers come out exactly.
const daxren::twips::Quantize exact{1, 1};

LayoutInput picture(double w, double h) {
  LayoutInput in;
  in.picWidth = float(w);
  in.picHeight = float(h);
  in.closeHeight = 252;
  in.buttonWidths = 6 * 615 + 2 * 495;  // rowWidth 4700
  in.titleHeight = 300;
  in.workWidth = 28800;
  in.workHeight = 16200;
  return in;
}

}  // namespace

TEST(ViewerLayout, EachFitOfAPictureToTheWorkArea) {
  struct Case {
    const char* what;
    double w, h;
    Rect frame;
    float winW, winH;
    float labelWidth;
    float hOverflow;
    double vOverflow;
    bool hTravel, vTravel;
  };
  const Case cases[] = {
      {"narrower than the row", 3000, 2000, {0, 252, 4700, 2275}, 4700, 2827, 0, 0, 0, false, false},
      {"wider than the row, fits", 8000, 5000, {0, 252, 8000, 5275}, 8000, 5827, 3300, 0, 0, false, false},
      {"tall and narrow", 3000, 20000, {0, 252, 4700, 15948}, 4700, 20827, 0, 0, 1, false, true},
      {"wide with height to spare", 40000, 3000, {0, 252, 28800, 3550}, 40000, 4077, 35300, 1, 0, true, false},
      {"tall, and a band too wide", 28600, 20000, {0, 252, 28800, 15673}, 28600, 20827, 23900, 1, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Layout l = layOut(picture(c.w, c.h), exact);
    EXPECT_EQ(l.rowWidth, 4700);
    EXPECT_FLOAT_EQ(l.frame.left, c.frame.left);
    EXPECT_FLOAT_EQ(l.frame.top, c.frame.top);
    EXPECT_FLOAT_EQ(l.frame.width, c.frame.width);
    EXPECT_FLOAT_EQ(l.frame.height, c.frame.height);
    EXPECT_FLOAT_EQ(l.picTop, 252);
    EXPECT_FLOAT_EQ(l.windowWidth, c.winW);
    EXPECT_FLOAT_EQ(l.windowHeight, c.winH);
    EXPECT_FLOAT_EQ(l.label.left, 4700);
    EXPECT_FLOAT_EQ(l.label.width, c.labelWidth);
    EXPECT_EQ(l.hOverflow, c.hOverflow);
    EXPECT_EQ(l.vOverflow, c.vOverflow);
    EXPECT_EQ(l.hTravel, c.hTravel);
    EXPECT_EQ(l.vTravel, c.vTravel);
    EXPECT_EQ(l.scrollable, (c.hTravel || c.vTravel) ? 1 : 0);
  }
}

TEST(ViewerLayout, TheScrollBandsOfACutFrame) {
  // Wide with height to spare: the bar along the bottom band, the window 252 + h + 550 + 275.
  const Layout wide = layOut(picture(40000, 3000), exact);
  EXPECT_FLOAT_EQ(wide.hScroll.top, 3550 - 275);
  EXPECT_FLOAT_EQ(wide.hScroll.width, 28800);
  EXPECT_FLOAT_EQ(wide.windowHeight, 252 + 3000 + 550 + 275);
  // Tall and narrow: the right band, and the bottom bar one band shorter.
  const Layout tall = layOut(picture(3000, 20000), exact);
  EXPECT_TRUE(tall.vScrollLaid);
  EXPECT_FLOAT_EQ(tall.vScroll.left, 4700 - 275);
  EXPECT_FLOAT_EQ(tall.vScroll.height, 15948 - 275);
  EXPECT_FLOAT_EQ(tall.hScroll.width, 4700 - 275);
  // A picture wider than the row but narrower than its frame's band: the frame takes picture + band.
  const Layout tallWide = layOut(picture(9000, 20000), exact);
  EXPECT_FLOAT_EQ(tallWide.frame.width, 9275);
  EXPECT_FLOAT_EQ(tallWide.windowWidth, 9275);
}

TEST(ViewerLayout, TheLabelHasNoRoomAtTheRowsWidthAndSmallTravelsDoNotCount) {
  Layout l = layOut(picture(1000, 1000), exact);
  EXPECT_FLOAT_EQ(l.windowWidth, 4700);
  EXPECT_FLOAT_EQ(l.label.width, 0);  // the window is exactly rowWidth wide
  // Travel 1.5 twips: a third is 0.5, which rounds to 0; 1.6 rounds to 1.
  for (const auto& [width, travels] : {std::pair{28526.5, false}, std::pair{28526.6, true}}) {
    l = layOut(picture(width, 20000), exact);
    EXPECT_EQ(l.hOverflow, 1) << width;
    EXPECT_EQ(l.hTravel, travels) << width;
  }
  // A window system's pixels: every size is what the control reads back.
  const Layout px = layOut(picture(3001, 2001), daxren::twips::Quantize{15, 15});
  EXPECT_EQ(std::fmod(px.frame.height, 15.0f), 0);
  EXPECT_EQ(std::fmod(px.windowHeight, 15.0f), 0);
}

TEST(ViewerLayout, AWindowLargerThanTheWorkAreaIsHeldToIt) {
  // Borders 30 twips across, title and lower border 300, work area 28800 x 16200.
  struct Case {
    const char* what;
    double w, h;
    Rect frame;
    float winW, winH;
    bool hTravel, vTravel;
  };
  const Case cases[] = {
      // The window as wide as the work area; as high as title, row and frame, so none is cut.
      {"wide with height to spare", 40000, 3000, {0, 252, 28770, 3550}, 28800, 4102, true, false},
      {"tall and narrow", 3000, 20000, {0, 252, 4700, 15648}, 4730, 16200, false, true},
      {"tall, and a band too wide", 28600, 20000, {0, 252, 28770, 15648}, 28800, 16200, true, true},
      {"a camera photo", 90000, 60000, {0, 252, 28770, 15648}, 28800, 16200, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutInput in = picture(c.w, c.h);
    in.borderWidth = 30;
    Layout l = layOut(in, exact);
    holdToWorkArea(l, in, exact);
    EXPECT_FLOAT_EQ(l.windowWidth, c.winW);
    EXPECT_FLOAT_EQ(l.windowHeight, c.winH);
    EXPECT_FLOAT_EQ(l.frame.left, c.frame.left);
    EXPECT_FLOAT_EQ(l.frame.top, c.frame.top);
    EXPECT_FLOAT_EQ(l.frame.width, c.frame.width);
    EXPECT_FLOAT_EQ(l.frame.height, c.frame.height);
    // The frame ends inside the client area, its bands along its own edges.
    EXPECT_LE(l.frame.left + l.frame.width, l.windowWidth - 30);
    EXPECT_LE(l.frame.top + l.frame.height, l.windowHeight - 300);
    if (l.hScrollLaid) {
      EXPECT_FLOAT_EQ(l.hScroll.top, l.frame.height - kBarBand);
    }
    if (l.vScrollLaid) {
      EXPECT_FLOAT_EQ(l.vScroll.left, l.frame.width - kBarBand);
      EXPECT_FLOAT_EQ(l.vScroll.height, l.frame.height - kBarBand);
    }
    EXPECT_FLOAT_EQ(l.label.width, l.windowWidth - 30 - l.label.left);
    EXPECT_EQ(l.hTravel, c.hTravel);
    EXPECT_EQ(l.vTravel, c.vTravel);
    EXPECT_EQ(l.scrollable, 1);
  }
}

TEST(ViewerLayout, AWindowThatFitsKeepsTheDesignedLayout) {
  for (const auto& [w, h] : {std::pair{3000.0, 2000.0}, std::pair{8000.0, 5000.0}, std::pair{28800.0, 15000.0}}) {
    LayoutInput in = picture(w, h);
    in.borderWidth = 30;
    const Layout designed = layOut(in, exact);
    ASSERT_LE(designed.windowHeight, in.workHeight);
    Layout held = designed;
    holdToWorkArea(held, in, exact);
    EXPECT_FLOAT_EQ(held.windowWidth, designed.windowWidth) << w;
    EXPECT_FLOAT_EQ(held.windowHeight, designed.windowHeight) << w;
    EXPECT_FLOAT_EQ(held.frame.width, designed.frame.width) << w;
    EXPECT_FLOAT_EQ(held.frame.height, designed.frame.height) << w;
    EXPECT_FLOAT_EQ(held.label.width, designed.label.width) << w;
  }
}

namespace {
// Pointer positions reach the drag in the moving box's own coordinates: a pointer at screen x
// over a box whose left edge is at picLeft is at x - picLeft.
struct Pointer {
  Drag drag;
  float left, top;
  double picW, picH, frameW, frameH;
  Pointer(float l, float t, double pw, double ph, double fw, double fh)
      : left(l), top(t), picW(pw), picH(ph), frameW(fw), frameH(fh) {
    drag.reset();
  }
  bool press(double sx, double sy, bool scrollable = true) {
    return drag.press(sx - left, sy - top, scrollable, left, top);
  }
  void moveTo(double sx, double sy) {
    if (auto p = drag.move(sx - left, sy - top, picW, picH, frameW, frameH)) {
      left = p->left;
      top = p->top;
    }
  }
};
}  // namespace

TEST(ViewerDrag, NothingHappensOnAPictureThatCannotMove) {
  Pointer p(0, 252, 1000, 1000, 2000, 2000);
  EXPECT_FALSE(p.press(100, 400, false));
  p.moveTo(50, 350);
  EXPECT_FLOAT_EQ(p.left, 0);
  EXPECT_FLOAT_EQ(p.top, 252);
  EXPECT_FALSE(p.drag.dragging());
}

TEST(ViewerDrag, FiveTwipsIsTheDeadZoneAndSixMoves) {
  Pointer p(0, 0, 4000, 4000, 1000, 1000);
  ASSERT_TRUE(p.press(500, 500));
  p.moveTo(495, 505);  // exactly 5 on each axis
  EXPECT_FLOAT_EQ(p.left, 0);
  EXPECT_FLOAT_EQ(p.top, 0);
  p.moveTo(494, 500);  // 6 to the left
  EXPECT_FLOAT_EQ(p.left, -6);
  EXPECT_FLOAT_EQ(p.top, 0);
  // The box's own movement puts the pointer back on the grabbed point: nothing more moves.
  p.moveTo(494, 500);
  EXPECT_FLOAT_EQ(p.left, -6);
  p.drag.end();
  p.moveTo(300, 300);
  EXPECT_FLOAT_EQ(p.left, -6);
}

TEST(ViewerDrag, AHorizontalOnlyOverflowSetsTheTopToZeroAtTheFirstVerticalStep) {
  // 252 below the frame's edge, no higher than the frame: the lower limit lies above 0.
  Pointer p(0, 252, 40000, 3000, 28800, 3550);
  ASSERT_TRUE(p.press(1000, 1000));
  p.moveTo(1000, 1020);
  EXPECT_FLOAT_EQ(p.top, 0);
  p.moveTo(1000, 900);
  EXPECT_FLOAT_EQ(p.top, 0);
}

TEST(ViewerDrag, AVerticalOverflowStartsAt252AndFollowsThePointerWithinItsRange) {
  Pointer p(0, 252, 3000, 20000, 4700, 15948);
  ASSERT_TRUE(p.press(500, 1000));
  p.moveTo(500, 1010);  // a small drag down: 252 + 10, cut to 0
  EXPECT_FLOAT_EQ(p.top, 0);
  p.moveTo(500, 500);  // the grabbed point (748 in the box) follows the pointer up
  EXPECT_FLOAT_EQ(p.top, -248);
  p.moveTo(500, -10000);  // far past the bottom limit
  EXPECT_FLOAT_EQ(p.top, -(20000 - 15948));
}

TEST(ViewerDrag, PastAnEdgeThePictureWaitsForThePointerToComeBackOverTheGrabbedPoint) {
  Pointer p(0, 0, 2000, 1000, 1000, 1000);
  ASSERT_TRUE(p.press(500, 500));  // grabs the picture's point 500
  p.moveTo(-2000, 500);
  EXPECT_FLOAT_EQ(p.left, -1000);  // stopped at the limit
  p.moveTo(-1000, 500);            // coming back, still left of where the grabbed point now stands
  EXPECT_FLOAT_EQ(p.left, -1000);
  p.moveTo(-500, 500);  // over the grabbed point (500 - 1000)
  EXPECT_FLOAT_EQ(p.left, -1000);
  p.moveTo(-300, 500);  // past it: the picture follows again
  EXPECT_FLOAT_EQ(p.left, -800);
}
