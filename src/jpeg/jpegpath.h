#pragma once
// A JPEG's way through the picture service: its completeness check, the quick first look a
// thumbnail may take (the camera's preview, a progressive file's first scans), and the exact
// thumbnail or the full picture, every decode under the one budget of the file. Qt's reader
// reads a JPEG's header only.
#include <QImage>
#include <QImageIOHandler>
#include <QSize>

#include "jpeg/jpegdecode.h"
#include "jpeg/jpegsegments.h"

namespace daxren::jpeg {

class JpegPath {
 public:
  // data is the whole file; header what its markers say (walked once, by the caller); stored
  // the picture's size as stored; turn the orientation its EXIF block records; memoryBytes what
  // its decode may hold.
  JpegPath(const uchar* data, qint64 size, const jpeg::Header& header, QSize stored,
           QImageIOHandler::Transformations turn, qint64 memoryBytes);

  // An end-of-image marker follows the first scan. Qt's reader only warns about a cut-off file
  // and returns it grey-filled; DaxRen treats it as a failure.
  bool complete() const;

  // The picture, upright and in sRGB: a quick first look when quickLongSide > 0 allows one for a thumbnail
  // (exact is then false), else the exact thumbnail of scaledSize (stored orientation) or,
  // without a valid scaledSize, the full picture. Throws PictureError (without the file's name).
  QImage decode(QSize scaledSize, int quickLongSide, bool* exact) const;

 private:
  QImage quickLook(QSize target, int quickLongSide, const jpeg::Budget& budget) const;
  QImage cameraPreview(const QByteArray& bytes, int quickLongSide) const;
  // The colour space the picture's numbers are in: its ICC profile, else Adobe RGB where its
  // EXIF block marks it so, else none (sRGB).
  QByteArray profile() const;

  const uchar* data_;
  qint64 size_;
  const jpeg::Header& header_;
  QSize stored_;
  QImageIOHandler::Transformations turn_;
  qint64 memoryBytes_;
};

// The turn a camera recorded, as Qt's reader applies it: mirror and flip first, then a
// quarter turn clockwise; the three flags together are a quarter turn the other way.
void applyTransformation(QImage& image, QImageIOHandler::Transformations t);

}  // namespace daxren::jpeg
