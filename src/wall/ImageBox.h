#pragma once
// One thumbnail slot of the wall: an image box with a tag, an optional single-line border,
// and its picture stretched to the box, painted in the colours of the screen's profile where
// the desktop publishes one (the picture itself stays sRGB).
#include <QImage>
#include <QString>
#include <QWidget>

#include "desktop/screenpicture.h"

namespace daxren {

class ImageBox : public QWidget {
  Q_OBJECT
 public:
  ImageBox(int index, QWidget* parent);
  int Index() const { return index_; }
  QString Tag;   // the path shown (upper case); empty while the slot has no picture
  QString File;  // the file shown: its list entry's path as spelled on disk
  // Takes the slot's path and file together.
  void clearTag() {
    Tag.clear();
    File.clear();
  }
  void setBorder(bool single);
  bool border() const { return border_; }
  void setStretch(bool on);
  bool stretch() const { return stretch_; }
  void setPicture(const QImage& picture);
  const QImage& picture() const { return picture_; }
  // The frame the arrow keys move over the wall.
  void setKeyFocus(bool on);
  bool keyFocus() const { return keyFocus_; }

 signals:
  void clicked(int index);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int index_;
  bool border_ = false;
  bool stretch_ = false;
  bool pressed_ = false;
  bool keyFocus_ = false;
  QImage picture_;
  ScreenPicture shown_;
};

}  // namespace daxren
