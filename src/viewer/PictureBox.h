#pragma once
// The viewer's picture box: shows its picture at the picture's natural size (auto-size), with
// a tag for the path it shows; pointer events go to the viewer's drag. The picture is kept in
// sRGB and painted in the colours of the screen's profile, where the desktop publishes one.
#include <QImage>
#include <QString>
#include <QWidget>

#include "desktop/screenpicture.h"

namespace daxren {

class PictureBox : public QWidget {
  Q_OBJECT
 public:
  explicit PictureBox(QWidget* parent);
  QString Tag;
  QString File;  // the file shown, as its slot's File
  // Auto-size: the box takes the picture's natural size, in twips (HIMETRIC x 1440 / 2540),
  // and draws the picture scaled to it.
  void setPicture(const QImage& picture, double widthTwips, double heightTwips);
  const QImage& picture() const { return picture_; }
  // The picture's memory let go; the box keeps its size, place, tag and file.
  void releasePicture();
  // Whether a picture of this natural size, in twips, would keep the box at its size.
  bool fits(double widthTwips, double heightTwips) const;

 signals:
  void pressed(double xTwips, double yTwips);
  void moved(double xTwips, double yTwips);
  void released();
  void focusChanged();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  QImage picture_;
  ScreenPicture shown_;
};

}  // namespace daxren
