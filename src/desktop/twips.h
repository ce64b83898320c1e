#pragma once
// Twips (1/1440 inch) to pixels and back, at the primary screen's logical DPI. No widget here:
// the layout arithmetic below the windows uses it (a control's geometry is twipsgeometry.h).

namespace daxren::twips {

// Twips per pixel of the primary screen: 1440 / logical DPI (15 at 96 DPI).
double perPixelX();
double perPixelY();

// A position or size in twips as whole pixels (half to even), and pixels as twips.
int toPixelsX(double tw);
int toPixelsY(double tw);
float fromPixelsX(int px);
float fromPixelsY(int px);

// What a size written in twips reads back as, for layout arithmetic done without widgets: a
// control stores whole pixels, so a size reads back as pixels x twips per pixel.
struct Quantize {
  double tppX = 15, tppY = 15;
  float x(double tw) const;  // a size (never negative)
  float y(double tw) const;
  float posX(double tw) const;  // a position (may be negative)
  float posY(double tw) const;
};

}  // namespace daxren::twips
