#pragma once
// A control's geometry in twips within its parent's client area. Sizes are written in whole
// pixels and read back from the widget, so a caller always sees the rounded value.
#include "desktop/twips.h"

class QWidget;

namespace daxren::twips {

float left(const QWidget* w);
float top(const QWidget* w);
float width(const QWidget* w);
float height(const QWidget* w);
void setLeft(QWidget* w, double tw);
void setTop(QWidget* w, double tw);
void setWidth(QWidget* w, double tw);
void setHeight(QWidget* w, double tw);
void move(QWidget* w, double l, double t, double wi, double h);

}  // namespace daxren::twips
