/*
 * Converts between twips, 1440 to the inch, and the pixels Qt widgets use, so that widget geometry
 * can be read and set in twips. These conversions ask the primary screen for its DPI each time,
 * whichever screen the widget is on; Quantize works from its own tppX and tppY instead.
 */
#include "platform/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "platform/numbers.h"

namespace daxren::twips {
namespace {
double dpiFactor(bool horizontal) {
  const QScreen* s = QGuiApplication::primaryScreen();
  const double dpi = s ? (horizontal ? s->logicalDotsPerInchX() : s->logicalDotsPerInchY()) : 96.0;
  // At 96 dpi this is 1440 / 96 = 15 twips a pixel; the fallback keeps the divisor above zero.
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

float left(const QWidget* w) { return fromPixelsX(w->x()); }
float top(const QWidget* w) { return fromPixelsY(w->y()); }
float width(const QWidget* w) { return fromPixelsX(w->width()); }
float height(const QWidget* w) { return fromPixelsY(w->height()); }

void setLeft(QWidget* w, double tw) { w->move(toPixelsX(tw), w->y()); }
void setTop(QWidget* w, double tw) { w->move(w->x(), toPixelsY(tw)); }
void setWidth(QWidget* w, double tw) { w->resize(std::max(0, toPixelsX(tw)), w->height()); }
void setHeight(QWidget* w, double tw) { w->resize(w->width(), std::max(0, toPixelsY(tw))); }
void move(QWidget* w, double l, double t, double wi, double h) {
  w->setGeometry(toPixelsX(l), toPixelsY(t), std::max(0, toPixelsX(wi)), std::max(0, toPixelsY(h)));
}

// Whole pixels, returned in twips: with tppX at 15 the result is a multiple of 15, and a negative
// size gives 0.
float Quantize::x(double tw) const { return static_cast<float>(std::max(0, toInt32(tw / tppX)) * tppX); }
float Quantize::y(double tw) const { return static_cast<float>(std::max(0, toInt32(tw / tppY)) * tppY); }
// Positions keep their sign: with tppX at 15, -30 becomes -2 pixels and returns as -30.
float Quantize::posX(double tw) const { return static_cast<float>(toInt32(tw / tppX) * tppX); }
float Quantize::posY(double tw) const { return static_cast<float>(toInt32(tw / tppY) * tppY); }

}  // namespace daxren::twips
