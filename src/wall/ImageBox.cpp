/*
 * Paints one slot of the wall and turns a left press and release inside it into a click carrying
 * the slot's index. The setters store state and leave drawing to the next repaint, which looks up
 * the screen's profile whenever there is a picture, so a profile change needs only a repaint.
 */
#include "wall/ImageBox.h"

#include <QMouseEvent>
#include <QPainter>

#include "desktop/screen.h"

namespace daxren {

ImageBox::ImageBox(int index, QWidget* parent) : QWidget(parent), index_(index) {
  connect(&DesktopWatch::instance(), &DesktopWatch::profilesChanged, this, qOverload<>(&QWidget::update));
}

void ImageBox::setBorder(bool single) {
  if (border_ == single) return;
  border_ = single;
  update();
}

void ImageBox::setStretch(bool on) {
  stretch_ = on;
  update();
}

void ImageBox::setKeyFocus(bool on) {
  if (keyFocus_ == on) return;
  keyFocus_ = on;
  update();
}

void ImageBox::setPicture(const QImage& picture) {
  picture_ = picture;
  shown_.clear();
  update();
}

void ImageBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect inner = border_ ? rect().adjusted(1, 1, -1, -1) : rect();
  if (!picture_.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    shown_.set(picture_, screenProfile(screen()));
    const QImage& drawn = shown_.active() ? shown_.part(picture_.rect()) : picture_;
    if (stretch_)
      p.drawImage(inner, drawn);
    else
      p.drawImage(inner.topLeft(), drawn);
  }
  if (border_) {
    p.setPen(palette().color(QPalette::WindowText));
    // A one-pixel outline covers one pixel more than its rectangle each way: a box 100 wide passes
    // 99 here, or its right edge would be clipped.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  if (keyFocus_) {
    p.setPen(QPen(palette().color(QPalette::Highlight), 2, Qt::DotLine));
    p.drawRect(rect().adjusted(2, 2, -3, -3));
  }
}

void ImageBox::mousePressEvent(QMouseEvent* e) { pressed_ = e->button() == Qt::LeftButton; }

void ImageBox::mouseReleaseEvent(QMouseEvent* e) {
  const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  // Reset before the signal, since the wall's handler may open the viewer modally and return much
  // later.
  pressed_ = false;
  if (click) emit clicked(index_);
}

}  // namespace daxren
