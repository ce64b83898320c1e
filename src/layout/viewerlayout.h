#pragma once
// The viewer's layout arithmetic, free of windows: from the picture's size, the button row and
// the work area to the frame, the window, the position label and the scroll bands. Every size
// goes through Quantize as the control it is written to would read it back. All values twips.
#include <cstdint>

#include "desktop/twips.h"

namespace daxren::viewer {

// The band set aside for a scroll bar along the frame's bottom or right edge.
constexpr float kBarBand = 275;

struct Rect {
  float left = 0, top = 0, width = 0, height = 0;
};

struct LayoutInput {
  float picWidth = 0, picHeight = 0;                   // Picture1 after it took the picture's size
  float closeLeft = 0, closeTop = 0, closeHeight = 0;  // cmdClose
  float buttonWidths = 0;                              // the eight buttons' widths added up
  double titleHeight = 0, workWidth = 0, workHeight = 0;
  double borderWidth = 0;  // the window's outer width less its client width
};

struct Layout {
  Rect frame;                     // Frame1 in the client area
  float picLeft = 0, picTop = 0;  // Picture1 inside the frame
  float windowWidth = 0, windowHeight = 0;
  Rect label;  // Label1
  std::int16_t rowWidth = 0;
  Rect hScroll, vScroll;  // the bands the bars were laid into
  bool hScrollLaid = false, vScrollLaid = false;
  bool hTravel = false, vTravel = false;  // the picture can travel on that axis
  double vOverflow = 0;
  float hOverflow = 0;
  std::int16_t scrollable = 0;
};

Layout layOut(const LayoutInput& in, const twips::Quantize& q);

// The designed layout held to the work area: a window that would reach past it is cut to it,
// and the frame to the client area that remains, with its bands and travels worked out again,
// so that the title, the close box, the row and the label stay on the screen and every pixel of
// the picture can be dragged into view. A window that fits is left exactly as designed.
void holdToWorkArea(Layout& l, const LayoutInput& in, const twips::Quantize& q);

}  // namespace daxren::viewer
