/*
 * Holds one image and paints it stretched to the widget, whose pixel size comes from a size in
 * twips. Changing or releasing the image also clears shown_, which the next paint sets again for
 * the current screen. Mouse positions go out in twips.
 */
#include "viewer/PictureBox.h"

#include <QMouseEvent>
#include <QPainter>

#include "desktop/screen.h"
#include "desktop/twips.h"

namespace daxren {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  connect(&DesktopWatch::instance(), &DesktopWatch::profilesChanged, this, qOverload<>(&QWidget::update));
}

namespace {
// At 15 twips to the pixel, 3000 by 2250 twips gives 200 by 150; a negative size becomes 0.
QSize boxSize(double widthTwips, double heightTwips) {
  return {std::max(0, twips::toPixelsX(widthTwips)), std::max(0, twips::toPixelsY(heightTwips))};
}
}  // namespace

void PictureBox::setPicture(const QImage& picture, double widthTwips, double heightTwips) {
  picture_ = picture;
  shown_.clear();
  resize(boxSize(widthTwips, heightTwips));
  update();
}

void PictureBox::releasePicture() {
  picture_ = QImage();
  shown_.clear();
  update();
}

// Compared in whole pixels, so sizes a few twips apart can still match.
bool PictureBox::fits(double widthTwips, double heightTwips) const {
  return boxSize(widthTwips, heightTwips) == size();
}

void PictureBox::paintEvent(QPaintEvent* e) {
  if (picture_.isNull()) return;
  QPainter p(this);
  shown_.set(picture_, screenProfile(screen()));
  if (picture_.size() == size()) {
    // Only the part that shows.
    if (shown_.active())
      p.drawImage(e->rect().topLeft(), shown_.part(e->rect()));
    else
      p.drawImage(e->rect(), picture_, e->rect());
    return;
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  if (!shown_.active()) {
    p.drawImage(rect(), picture_);
    return;
  }
  // The picture's part under what shows, with a pixel around it for the smoothing.
  const QRectF scale(0, 0, double(picture_.width()) / std::max(1, width()),
                     double(picture_.height()) / std::max(1, height()));
  // For a 400-pixel-wide picture in a 200-pixel box the scale is 2: an exposed strip at x 10, 20
  // wide, maps to 20 and 40, widened to 19 and 42.
  const QRect source = QRectF(e->rect().x() * scale.width(), e->rect().y() * scale.height(),
                              e->rect().width() * scale.width(), e->rect().height() * scale.height())
                           .toAlignedRect()
                           .adjusted(-1, -1, 1, 1)
                           .intersected(picture_.rect());
  // Mapped back from the widened source, 19 and 42 become 9.5 and 21, so the extra pixels do not
  // shift the picture.
  const QRectF target(source.x() / scale.width(), source.y() / scale.height(), source.width() / scale.width(),
                      source.height() / scale.height());
  p.drawImage(target, shown_.part(source));
}

void PictureBox::mousePressEvent(QMouseEvent* e) {
  emit pressed(e->position().x() * twips::perPixelX(), e->position().y() * twips::perPixelY());
}

void PictureBox::mouseMoveEvent(QMouseEvent* e) {
  emit moved(e->position().x() * twips::perPixelX(), e->position().y() * twips::perPixelY());
}

void PictureBox::mouseReleaseEvent(QMouseEvent*) { emit released(); }

// Gaining and losing focus send the same signal; the viewer ends its drag on either.
void PictureBox::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  emit focusChanged();
}

void PictureBox::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  emit focusChanged();
}

}  // namespace daxren
