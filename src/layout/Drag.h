#pragma once
// Dragging a picture larger than its frame. Pointer positions are twips in the picture box's
// own coordinates, which move with the box: after a move the pointer stands over the grabbed
// point again, so the box's own movement falls inside the dead zone and moves nothing.
#include <optional>

namespace daxren::viewer {

struct Position {
  float left = 0, top = 0;
};

class Drag {
 public:
  // The activation's reset: no drag, a dead zone of 5 twips around the press point.
  void reset(float deadZone = 5.0f);
  // A press at x, y on the box at picLeft, picTop. True when a drag starts (the caller shows
  // the move pointer): only while the picture is scrollable.
  bool press(double x, double y, bool scrollable, double picLeft, double picTop);
  // A move to x, y: the box's new place while dragging (also when neither axis moved),
  // nothing otherwise. Each axis moves only once the pointer leaves the dead zone, and stays
  // between -(picture - frame) and 0, the lower limit applied first.
  std::optional<Position> move(double x, double y, double picWidth, double picHeight, double frameWidth,
                               double frameHeight);
  // A release, or the box gaining or losing the focus.
  void end() { dragging_ = 0; }
  bool dragging() const { return dragging_ == 1; }

 private:
  double dragging_ = 0;
  float curX_ = 0, downX_ = 0, zoneMinX_ = 0, zoneMaxX_ = 0, picLeft_ = 0;
  float curY_ = 0, downY_ = 0, zoneMinY_ = 0, zoneMaxY_ = 0, picTop_ = 0;
  float deadZone_ = 0;
};

}  // namespace daxren::viewer
