/*
 * Turns pointer moves over a grabbed picture into its new offset within the frame. reset() sets
 * the dead zone, press() derives the zone's edges from it and the grab point, and move() works
 * from those until the drag ends.
 */
#include "layout/Drag.h"

namespace daxren::viewer {

void Drag::reset(float deadZone) {
  dragging_ = 0;
  deadZone_ = deadZone;
}

bool Drag::press(double x, double y, bool scrollable, double picLeft, double picTop) {
  if (!scrollable) return false;
  picLeft_ = float(picLeft);
  downX_ = float(x);
  zoneMinX_ = float(x - deadZone_);
  zoneMaxX_ = float(x + deadZone_);
  downY_ = float(y);
  picTop_ = float(picTop);
  zoneMinY_ = float(y - deadZone_);
  zoneMaxY_ = float(y + deadZone_);
  dragging_ = 1;
  return true;
}

std::optional<Position> Drag::move(double x, double y, double picWidth, double picHeight, double frameWidth,
                                   double frameHeight) {
  if (dragging_ != 1) return std::nullopt;
  curX_ = float(x);
  curY_ = float(y);
  if (curX_ < zoneMinX_ || curX_ > zoneMaxX_) {
    // downX_ stays as pressed, since the box follows the pointer and shifts the next reading.
    // Pressed at 100 with picLeft_ at -50, a move to 80 gives -70.
    picLeft_ = picLeft_ + (curX_ - downX_);
    const float lower = float(-(picWidth - frameWidth));
    if (picLeft_ < lower) picLeft_ = lower;
    if (picLeft_ > 0) picLeft_ = 0;  // second, so 0 wins for a picture no wider than its frame
  }
  if (curY_ < zoneMinY_ || curY_ > zoneMaxY_) {
    picTop_ = picTop_ + (curY_ - downY_);
    const float lower = float(-(picHeight - frameHeight));
    if (picTop_ < lower) picTop_ = lower;
    if (picTop_ > 0) picTop_ = 0;
  }
  return Position{picLeft_, picTop_};
}

}  // namespace daxren::viewer
