// The wall's layout arithmetic, as tables.
#include <gtest/gtest.h>

#include "layout/walllayout.h"

using namespace daxren::wall;

TEST(FontTier, TiersChangeExactlyAt8000And12000) {
  struct Case {
    double sizeSum;
    double window, cmdLoad, prevNext, checks, cmdLR;
    std::optional<double> label1;
  };
  const Case cases[] = {
      {4000, 6, 6, 6, 4, 6, std::nullopt}, {7999.99, 6, 6, 6, 4, 6, std::nullopt},
      {8000, 7, 6, 7, 6, 6, 7.0},          {11999.99, 7, 6, 7, 6, 6, 7.0},
      {12000, 8, 7, 8, 7, 7, 8.0},         {40000, 8, 7, 8, 7, 7, 8.0},
  };
  for (const Case& c : cases) {
    const FontTier t = fontTier(c.sizeSum);
    EXPECT_EQ(t.window, c.window) << c.sizeSum;
    EXPECT_EQ(t.cmdLoad, c.cmdLoad) << c.sizeSum;
    EXPECT_EQ(t.prevNext, c.prevNext) << c.sizeSum;
    EXPECT_EQ(t.checks, c.checks) << c.sizeSum;
    EXPECT_EQ(t.cmdLR, c.cmdLR) << c.sizeSum;
    EXPECT_EQ(t.label1, c.label1) << c.sizeSum;
  }
}

TEST(Toolbar, EachStepUsesTheSizesReadBackFromTheControlBefore) {
  // A 1344 x 756 outer window with 2-pixel frames: client 1340 x 752 pixels.
  const Toolbar t = layoutToolbar(20100, 11280, Quantize{15, 15});
  // cmdLoad: 11280 / 25 = 451.2 -> 451 -> 30 px -> 450; 20100 / 11 = 1827.27 -> 1827 -> 122 px -> 1830.
  EXPECT_FLOAT_EQ(t.cmdLoad.height, 450);
  EXPECT_FLOAT_EQ(t.cmdLoad.width, 1830);
  EXPECT_FLOAT_EQ(t.chkAR.left, 1875);   // 1880 -> 125.33 px -> 125
  EXPECT_FLOAT_EQ(t.chkAR.width, 1275);  // 1281 -> 85.4 px -> 85
  EXPECT_FLOAT_EQ(t.chkAR.height, 435);  // 430 -> 28.67 px -> 29
  EXPECT_FLOAT_EQ(t.chkTN.left, 3150);
  EXPECT_FLOAT_EQ(t.cmdPrev.left, 4425);
  EXPECT_FLOAT_EQ(t.cmdPrev.width, 615);  // 610 -> 40.67 -> 41
  EXPECT_FLOAT_EQ(t.slidePage.left, 5040);
  EXPECT_FLOAT_EQ(t.slidePage.width, 9150);
  EXPECT_FLOAT_EQ(t.slidePage.height, 405);  // 405 -> 27 px
  EXPECT_FLOAT_EQ(t.cmdNext.left, 14190);
  EXPECT_FLOAT_EQ(t.cmdLR.width, 735);  // 732 -> 48.8 -> 49
  EXPECT_FLOAT_EQ(t.cmdLR.left, 20100 - 735);
  EXPECT_FLOAT_EQ(t.cmdLR.left + t.cmdLR.width, 20100);  // flush with the right edge
  EXPECT_FLOAT_EQ(t.Label1.left, 14190 + 615 + 50 - 5);  // 14855 -> 990.33 px -> 990 -> 14850
  EXPECT_EQ(t.label1Width, (19365 - 50) - (14850 + 50));
}

TEST(Toolbar, ANarrowWindowKeepsItsButtonsUsableAndLabel1OneTwip) {
  const Toolbar t = layoutToolbar(1500, 1500, Quantize{15, 15});
  EXPECT_FLOAT_EQ(t.cmdLoad.width, 195);  // raised to 200 twips, which read back as 13 pixels
  EXPECT_FLOAT_EQ(t.cmdLR.width, 195);
  EXPECT_EQ(t.label1Width, 1);
}

TEST(Cells, SevenRowsBelowTheToolbarTenColumnsAndAWholeNumberRatio) {
  struct Case {
    float w, h, H;
    float cellW, cellH;
    int ratio;
  };
  const Case cases[] = {
      {20100, 11280, 450, 2010, (11280 - 450 - 20) / 7.0f, 1},
      {30000, 7000, 300, 3000, (7000 - 300 - 20) / 7.0f, 3},  // 3000 / 954.3 = 3.14
      {14000, 7020, 0, 1400, 1000, 1},                        // 1.4 -> 1
      {15000, 7020, 0, 1500, 1000, 2},                        // 1.5 -> 2 (half to even)
      {25000, 7020, 0, 2500, 1000, 2},                        // 2.5 -> 2 (half to even)
  };
  for (const Case& c : cases) {
    const Cells cells = layoutCells(c.w, c.h, c.H);
    EXPECT_FLOAT_EQ(cells.cellWidth, c.cellW);
    EXPECT_FLOAT_EQ(cells.cellHeight, c.cellH);
    EXPECT_EQ(cells.cellRatio, c.ratio) << c.w;
  }
}

TEST(Slider, RangeIsOneMoreThanThePageCount) {
  struct Case {
    double picCount;
    std::int16_t listPos;
    double pageCountBefore;
    int maximum;
    double pageCount;
    int pageNumber;
  };
  const Case cases[] = {
      {0, 0, 0, 2, 0, 1},                          // before the first non-empty list
      {0, 0, 5, 2, 5, 1},                          // an empty result keeps the previous page count
      {70, 0, 0, 2, 1, 0},                         // exactly one page
      {70, 70, 0, 2, 1, 1}, {71, 70, 0, 3, 2, 1},  // one more makes two pages
      {71, 71, 0, 3, 2, 2}, {140, 140, 0, 3, 2, 2}, {141, 140, 0, 4, 3, 2}, {9999, 9999, 0, 144, 143, 143},
  };
  for (const Case& c : cases) {
    const SliderSetup s = slidePageSetup(c.picCount, c.listPos, c.pageCountBefore);
    EXPECT_EQ(s.maximum, c.maximum) << c.picCount;
    EXPECT_EQ(s.pageCount, c.pageCount) << c.picCount;
    EXPECT_EQ(s.pageNumber, c.pageNumber) << c.picCount << " " << c.listPos;
  }
  EXPECT_EQ(slideToolTip(1, 3), QStringLiteral("Page 1 of 3"));
}

TEST(ImgResize, SizesEachSlotWithinItsCell) {
  struct Case {
    const char* what;
    SlotInput in;
    float w, h;
    bool show;
  };
  auto slot = [](double count, bool ar, double pw, double ph, float cw, float ch, std::int32_t cr, bool empty) {
    SlotInput in;
    in.picCount = count;
    in.aspect = ar;
    in.picWidth = pw;
    in.picHeight = ph;
    in.picRatio = ph ? pw / ph : 0;
    in.cellWidth = cw;
    in.cellHeight = ch;
    in.cellRatio = cr;
    in.tagEmpty = empty;
    return in;
  };
  const Case cases[] = {
      {"empty list: the whole cell", slot(0, true, 0, 0, 2000, 1500, 1, true), 2000, 1500, true},
      {"smaller than the cell: its recorded size", slot(5, true, 1000, 800, 2000, 1500, 1, false), 1000, 800, true},
      {"as high as the cell is not smaller", slot(5, true, 1000, 1500, 2000, 1500, 1, false), 1000, 1500, true},
      {"wider: fitted to the width", slot(5, true, 8000, 2000, 2000, 1500, 1, false), 2000, 500, true},
      {"taller: fitted to the height", slot(5, true, 2000, 6000, 2000, 1500, 1, false), 500, 1500, true},
      {"equal ratio: fitted to the height", slot(5, true, 4000, 4000, 2000, 1500, 1, false), 1500, 1500, true},
      {"1.2 wide picture in 1.4 cells overlaps the row below", slot(5, true, 6000, 5000, 1400, 1000, 1, false), 1400,
       1400 / 1.2f, true},
      {"AR off: stretched over the cell", slot(5, false, 100, 100, 2000, 1500, 1, false), 2000, 1500, true},
      {"empty tag keeps its state", slot(5, true, 1000, 800, 2000, 1500, 1, true), 1000, 800, false},
      {"nothing recorded, thumbnails off", slot(5, true, 0, 0, 2000, 1500, 1, false), 0, 0, true},
  };
  for (const Case& c : cases) {
    const SlotSize s = imgResize(c.in);
    EXPECT_FLOAT_EQ(s.width, c.w) << c.what;
    EXPECT_FLOAT_EQ(s.height, c.h) << c.what;
    EXPECT_EQ(s.enableAndShow, c.show) << c.what;
  }
}
