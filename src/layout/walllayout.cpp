/*
 * Computes the wall's geometry and paging as plain values, keeping no state between calls.
 * layoutToolbar sizes the strip from its first button, layoutCells divides the height left under a
 * strip of height H, and imgResize fits one picture into a cell of given size and ratio. The
 * slider functions turn list counts into pages of 70.
 */
#include "layout/walllayout.h"

#include <cmath>

#include "desktop/numbers.h"

namespace daxren::wall {

Toolbar layoutToolbar(float innerWidth, float innerHeight, const Quantize& q) {
  Toolbar t;
  // The search button sets the unit sizes H and W for the rest of the strip.
  t.cmdLoad.height = q.y(roundHalfEven(innerHeight / 25.0));
  t.cmdLoad.width = q.x(roundHalfEven(innerWidth / 11.0));
  if (t.cmdLoad.width < 200) t.cmdLoad.width = q.x(200);
  const float H = t.H = t.cmdLoad.height;
  const float W = t.W = t.cmdLoad.width;
  // Each control starts where the one before it ends, as read back.
  t.chkAR = {q.posX(W + 50), 0, q.x(W * 0.7), q.y(H - 20)};
  t.chkTN = {q.posX(t.chkAR.left + t.chkAR.width), 0, q.x(W * 0.7), q.y(H - 20)};
  t.cmdPrev = {q.posX(t.chkTN.left + t.chkTN.width), 0, q.x(W / 3.0), q.y(H)};
  t.slidePage = {q.posX(t.cmdPrev.left + t.cmdPrev.width), 0, q.x(W * 5.0), q.y(H * 0.9)};
  t.cmdNext = {q.posX(t.slidePage.left + t.slidePage.width), 0, q.x(W / 3.0), q.y(H)};
  // The lower-right button, flush with the right edge.
  t.cmdLR.height = q.y(H);
  t.cmdLR.width = q.x(W * 0.4);
  if (t.cmdLR.width < 200) t.cmdLR.width = q.x(200);
  // Placed from the right edge, so the width, with its minimum of 200, has to be settled first.
  t.cmdLR.left = q.posX(roundHalfEven(innerWidth) - t.cmdLR.width);
  // The page label fills what is left between the two.
  t.Label1.height = q.y(H - 20);
  t.Label1.left = q.posX(t.cmdNext.left + t.cmdNext.width + 50);
  // Label1.left at 7000 and cmdLR.left at 9000 give 8950 - 7050 = 1900. In a narrow window the
  // difference goes negative, and the next line raises it to 1.
  std::int16_t w = toInt16((t.cmdLR.left - 50) - (t.Label1.left + 50));
  if (w < 1) w = 1;
  t.label1Width = w;
  t.Label1.width = q.x(w);
  return t;
}

FontTier fontTier(double sizeSum) {
  // Both bounds are exclusive: a sum of exactly 8000 takes the middle tier, 12000 the largest.
  if (sizeSum < 8000) return {6, 6, 6, 4, 6, std::nullopt};
  if (sizeSum < 12000) return {7, 6, 7, 6, 6, 7.0};
  return {8, 7, 8, 7, 7, 8.0};
}

Cells layoutCells(float innerWidth, float innerHeight, float H) {
  Cells c;
  c.cellHeight = static_cast<float>((innerHeight - H - 20) / 7.0);
  c.cellWidth = static_cast<float>(innerWidth / 10.0);
  // The ratio is kept as a whole number, so imgResize compares a picture's ratio with this coarse
  // value and not with the exact quotient.
  c.cellRatio = toInt32(double(c.cellWidth) / double(c.cellHeight));
  return c;
}

SliderSetup slidePageSetup(double picCount, std::int16_t listPos, double pageCount) {
  SliderSetup s;
  s.pageCount = pageCount;
  if (picCount > 0) {
    // Rounds up to whole pages: 141 pictures give whole = 2, and 140 < 141 adds the third. The
    // maximum is then one more, 4.
    const double whole = std::floor(picCount / 70.0);
    s.pageCount = whole + (whole * 70 < picCount ? 1 : 0);
    s.maximum = static_cast<int>(s.pageCount) + 1;
    const int lw = listPos / 70;
    // The same rounding up for the position: 70 is still on page 1, 71 is on page 2.
    s.pageNumber = static_cast<std::int16_t>(lw + (lw * 70 < listPos ? 1 : 0));
  } else {
    s.maximum = 2;
    s.pageNumber = 1;
  }
  return s;
}

QString slideToolTip(int value, int maximum) { return QStringLiteral("Page %1 of %2").arg(value).arg(maximum); }

SlotSize imgResize(const SlotInput& in) {
  SlotSize s;
  // An empty list gets full-size slots, enabled and shown whatever tagEmpty says.
  if (in.picCount == 0) return {in.cellWidth, in.cellHeight, true};
  if (in.aspect) {
    if (in.picHeight < in.cellHeight && in.picWidth < in.cellWidth) {
      s.width = static_cast<float>(in.picWidth);  // a small picture is never enlarged
      s.height = static_cast<float>(in.picHeight);
    } else if (in.picRatio > in.cellRatio) {
      s.width = in.cellWidth;
      // The wider picture fills the cell's width: ratio 2 in a cell 1200 wide gives a height of
      // 600.
      s.height = static_cast<float>(in.cellWidth / in.picRatio);
    } else {
      s.width = static_cast<float>(in.picRatio * in.cellHeight);
      s.height = in.cellHeight;
    }
  } else {
    s.width = in.cellWidth;
    s.height = in.cellHeight;
  }
  s.enableAndShow = !in.tagEmpty;
  return s;
}

}  // namespace daxren::wall
