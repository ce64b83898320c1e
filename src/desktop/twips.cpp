/*
 * Converts through the number of twips in one pixel. The free functions ask the primary screen on
 * every call, while Quantize works from the factors it holds and needs no screen.
 */
#include "desktop/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "desktop/numbers.h"

namespace daxren::twips {
namespace {
double dpiFactor(bool horizontal) {
  const QScreen* s = QGuiApplication::primaryScreen();
  const double dpi = s ? (horizontal ? s->logicalDotsPerInchX() : s->logicalDotsPerInchY()) : 96.0;
  // A missing screen or a DPI not above zero counts as 96, so px never divides by zero.
  return 1440.0 / (dpi > 0 ? dpi : 96.0);
}
int px(double tw, double factor) { return toInt32(tw / factor); }
}  // namespace

double perPixelX() { return dpiFactor(true); }
double perPixelY() { return dpiFactor(false); }
int toPixelsX(double tw) { return px(tw, perPixelX()); }
int toPixelsY(double tw) { return px(tw, perPixelY()); }
float fromPixelsX(int p) { return static_cast<float>(p * perPixelX()); }
float fromPixelsY(int p) { return static_cast<float>(p * perPixelY()); }

// At 15 twips a pixel, 100 twips is 6.67, rounds to 7 pixels and reads back as 105; a negative
// size becomes 0.
float Quantize::x(double tw) const { return static_cast<float>(std::max(0, toInt32(tw / tppX)) * tppX); }
float Quantize::y(double tw) const { return static_cast<float>(std::max(0, toInt32(tw / tppY)) * tppY); }
float Quantize::posX(double tw) const { return static_cast<float>(toInt32(tw / tppX) * tppX); }
float Quantize::posY(double tw) const { return static_cast<float>(toInt32(tw / tppY) * tppY); }

}  // namespace daxren::twips
