/*
 * Draws an image in a box sized from twips and reports pointer positions in twips of the box
 * itself.
 */
#include "viewer/PictureBox.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/twips.h"

namespace daxren {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

namespace {
// Shared by setPicture and fits, so both round alike and an unchanged picture compares equal; a
// negative size becomes 0.
QSize boxSize(double widthTwips, double heightTwips) {
  return {std::max(0, twips::toPixelsX(widthTwips)), std::max(0, twips::toPixelsY(heightTwips))};
}
}  // namespace

void PictureBox::setPicture(const QImage& picture, double widthTwips, double heightTwips) {
  picture_ = picture;
  resize(boxSize(widthTwips, heightTwips));
  update();
}

void PictureBox::releasePicture() {
  picture_ = QImage();
  update();
}

bool PictureBox::fits(double widthTwips, double heightTwips) const {
  return boxSize(widthTwips, heightTwips) == size();
}

void PictureBox::paintEvent(QPaintEvent* e) {
  if (picture_.isNull()) return;
  QPainter p(this);
  // At equal size the exposed rectangle serves as both source and target, so nothing is scaled;
  // otherwise the whole image is smoothly stretched over the box.
  if (picture_.size() == size()) {
    p.drawImage(e->rect(), picture_, e->rect());  // only the part that shows
  } else {
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(rect(), picture_);
  }
}

void PictureBox::mousePressEvent(QMouseEvent* e) {
  emit pressed(e->position().x() * twips::perPixelX(), e->position().y() * twips::perPixelY());
}

// Mouse tracking keeps Qt's default, off, in the constructor, so moves arrive while a button is
// held.
void PictureBox::mouseMoveEvent(QMouseEvent* e) {
  emit moved(e->position().x() * twips::perPixelX(), e->position().y() * twips::perPixelY());
}

void PictureBox::mouseReleaseEvent(QMouseEvent*) { emit released(); }

void PictureBox::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  emit focusChanged();
}

// Gain and loss send the same signal, which does not say which it was.
void PictureBox::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  emit focusChanged();
}

}  // namespace daxren
