#include "layout/viewerlayout.h"

#include <algorithm>

#include "desktop/numbers.h"

namespace daxren::viewer {

namespace {
// A travel counts when a third of it, rounded half to even, is at least one twip.
bool travels(double travel) { return roundHalfEven(travel / 3) >= 1; }
}  // namespace

Layout layOut(const LayoutInput& in, const twips::Quantize& q) {
  Layout l;
  // The frame below the button row, the picture as far below the frame's top edge.
  l.frame.top = q.posY(in.closeHeight);
  l.frame.left = q.posX(in.closeLeft);
  l.picTop = l.frame.top;
  l.picLeft = q.posX(in.closeLeft);
  // The frame holds the picture and a band below it.
  l.frame.height = q.y(in.picHeight + kBarBand);
  l.frame.width = q.x(in.picWidth);
  // At least as wide as the button row.
  l.rowWidth = toInt16(double(in.buttonWidths) + 20);
  if (float(l.rowWidth) > l.frame.width) l.frame.width = q.x(l.rowWidth);
  // The window fits the title bar, the button row and the frame.
  l.windowHeight = q.y(in.titleHeight + in.closeHeight + l.frame.height);
  l.windowWidth = q.x(l.frame.width);
  // The position label after the row; 500 wide when it starts past the window's edge.
  l.label.top = q.posY(in.closeTop);
  l.label.left = q.posX(l.rowWidth);
  l.label.height = q.y(in.closeHeight);
  l.label.width = l.label.left > l.windowWidth ? q.x(500) : q.x(l.windowWidth - l.label.left);
  // A window too tall whose width with a band reaches the work area's counts as too wide.
  l.vOverflow = 0;
  l.hOverflow = 0;
  if (l.windowHeight > in.workHeight && l.windowWidth + kBarBand >= in.workWidth) l.hOverflow = 1;
  // Horizontal fit.
  if (l.hOverflow == 1 || l.windowWidth > in.workWidth) {
    l.hOverflow = 1;
    l.frame.width = q.x(in.workWidth);
    if (l.frame.top + l.frame.height + kBarBand > in.workHeight) {
      l.frame.height = q.y(in.workHeight - (l.frame.top + kBarBand));
      l.vOverflow = 1;
    } else {
      l.frame.height = q.y(l.frame.height + kBarBand);
      l.windowHeight = q.y(l.frame.top + l.frame.height + kBarBand);
    }
    l.hScroll = {0, q.posY(l.frame.height - kBarBand), q.x(l.frame.width), q.y(kBarBand)};
    l.hScrollLaid = true;
    if (travels(double(in.picWidth) - (double(l.frame.width) - kBarBand))) {
      l.hTravel = true;
      l.scrollable = 1;
    }
  }
  // Vertical fit.
  if (l.vOverflow == 1 || l.windowHeight > in.workHeight) {
    l.vOverflow = 1;
    if (l.hOverflow != 1) {
      l.frame.height = q.y(in.workHeight - l.frame.top);
      l.frame.width = q.x(in.picWidth + kBarBand);
      if (l.label.left > l.frame.width) l.frame.width = q.x(l.label.left);
      l.windowWidth = q.x(l.frame.width);
    } else {
      l.frame.width = q.x(in.workWidth);
    }
    l.hScroll.width = q.x(l.frame.width - kBarBand);
    l.vScroll = {q.posX(l.frame.width - kBarBand), 0, q.x(kBarBand), q.y(l.frame.height - kBarBand)};
    l.vScrollLaid = true;
    if (travels(double(in.picHeight) - (double(l.frame.height) - kBarBand))) {
      l.vTravel = true;
      l.scrollable = 1;
    }
  }
  return l;
}

void holdToWorkArea(Layout& l, const LayoutInput& in, const twips::Quantize& q) {
  if (l.windowWidth <= in.workWidth && l.windowHeight <= in.workHeight) return;
  // The window around the frame as laid out, frame and title bar included, but no larger than
  // the work area; the designed window counts neither the borders nor, when cut, the title.
  l.windowWidth = q.x(std::min(in.workWidth, double(l.frame.left) + l.frame.width + in.borderWidth));
  l.windowHeight = q.y(std::min(in.workHeight, double(l.frame.top) + l.frame.height + in.titleHeight));
  const double clientWidth = l.windowWidth - in.borderWidth;
  const double clientHeight = l.windowHeight - in.titleHeight;
  if (l.frame.left + l.frame.width > clientWidth) l.frame.width = q.x(clientWidth - l.frame.left);
  if (l.frame.top + l.frame.height > clientHeight) l.frame.height = q.y(clientHeight - l.frame.top);
  l.label.width = l.label.left > clientWidth ? q.x(500) : q.x(clientWidth - l.label.left);
  // The bands along the cut frame's edges, and whether the picture still travels.
  const float rightBand = l.vScrollLaid ? kBarBand : 0;
  if (l.hScrollLaid) l.hScroll = {0, q.posY(l.frame.height - kBarBand), q.x(l.frame.width - rightBand), q.y(kBarBand)};
  if (l.vScrollLaid) l.vScroll = {q.posX(l.frame.width - kBarBand), 0, q.x(kBarBand), q.y(l.frame.height - kBarBand)};
  l.hTravel = l.hScrollLaid && travels(double(in.picWidth) - (double(l.frame.width) - kBarBand));
  l.vTravel = l.vScrollLaid && travels(double(in.picHeight) - (double(l.frame.height) - kBarBand));
  l.scrollable = (l.hTravel || l.vTravel) ? 1 : 0;
}

}  // namespace daxren::viewer
