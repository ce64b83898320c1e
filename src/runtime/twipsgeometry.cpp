/*
 * Converts between twips and the pixel geometry the widget itself holds, with no state kept here;
 * each single setter passes the widget's other coordinate or dimension back unchanged.
 */
#include "runtime/twipsgeometry.h"

#include <QWidget>
#include <algorithm>

namespace daxren::twips {

float left(const QWidget* w) { return fromPixelsX(w->x()); }
float top(const QWidget* w) { return fromPixelsY(w->y()); }
float width(const QWidget* w) { return fromPixelsX(w->width()); }
float height(const QWidget* w) { return fromPixelsY(w->height()); }

void setLeft(QWidget* w, double tw) { w->move(toPixelsX(tw), w->y()); }
void setTop(QWidget* w, double tw) { w->move(w->x(), toPixelsY(tw)); }
// A negative size becomes 0 pixels, while positions stay unclamped and may be negative.
void setWidth(QWidget* w, double tw) { w->resize(std::max(0, toPixelsX(tw)), w->height()); }
void setHeight(QWidget* w, double tw) { w->resize(w->width(), std::max(0, toPixelsY(tw))); }
// One setGeometry call changes position and size together, without the intermediate geometries
// four separate setters would give.
void move(QWidget* w, double l, double t, double wi, double h) {
  w->setGeometry(toPixelsX(l), toPixelsY(t), std::max(0, toPixelsX(wi)), std::max(0, toPixelsY(h)));
}

}  // namespace daxren::twips
