#include "jpeg/jpegpath.h"

#include <QByteArray>
#include <QTransform>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "codecs/codec.h"
#include "codecs/colour.h"
#include "jpeg/exifthumb.h"
#include "jpeg/jpegdecode.h"
#include "jpeg/jpegsegments.h"

namespace daxren::jpeg {

namespace {
// How long a quick first look may take of a file's budget: one that takes longer is no quick
// look (a camera's preview decodes in milliseconds, a progressive file's first scans in tens of
// them), and the exact thumbnail still gets the rest.
constexpr std::chrono::milliseconds kQuickClock{250};
}  // namespace

void applyTransformation(QImage& image, QImageIOHandler::Transformations t) {
  if (t == QImageIOHandler::TransformationNone) return;
  if (t == QImageIOHandler::TransformationRotate270) {
    image = image.transformed(QTransform().rotate(270));
    return;
  }
  image = image.mirrored(t & QImageIOHandler::TransformationMirror, t & QImageIOHandler::TransformationFlip);
  if (t & QImageIOHandler::TransformationRotate90) image = image.transformed(QTransform().rotate(90));
}

JpegPath::JpegPath(const uchar* data, qint64 size, const jpeg::Header& header, QSize stored,
                   QImageIOHandler::Transformations turn, qint64 memoryBytes)
    : data_(data), size_(size), header_(header), stored_(stored), turn_(turn), memoryBytes_(memoryBytes) {}

bool JpegPath::complete() const {
  if (header_.scanAt < 0) return false;
  // The end marker is nearly always the file's last two bytes, found without reading the file
  // through; entropy-coded data escapes 0xFF, so they cannot be part of a scan.
  if (size_ >= 2 && data_[size_ - 2] == 0xFF && data_[size_ - 1] == 0xD9 && size_ - 2 >= header_.scanAt) return true;
  jpeg::SegmentWalker all(data_, size_);
  jpeg::Segment s;
  while (all.next(&s)) {
  }
  return all.ended();
}

QImage JpegPath::decode(QSize scaledSize, int quickLongSide, bool* exact) const {
  const jpeg::Budget budget = jpeg::Budget::forFile(size_, qint64(stored_.width()) * stored_.height(), memoryBytes_);
  const bool turned = turn_ & QImageIOHandler::TransformationRotate90;
  *exact = true;
  QImage image;
  if (quickLongSide > 0 && scaledSize.isValid()) {
    image = quickLook(turned ? scaledSize.transposed() : scaledSize, quickLongSide, budget);
    if (budget.overTime())
      throw PictureError(codecs::cancelled() ? Failure::Cancelled : Failure::TooLong,
                         QStringLiteral("Picture takes too long to decode"));
    if (!image.isNull()) {
      *exact = false;
      colour::toSrgb(image, profile());
      return image;
    }
  }
  // Drawn as its camera meant it: the colours its profile describes, in sRGB. The full picture's
  // rows are taken there while it decodes; a thumbnail's once it has its size.
  const QByteArray space = profile();
  if (scaledSize.isValid()) {
    image = jpeg::decodeScaled(data_, size_, scaledSize, budget);
    colour::toSrgb(image, space);
  } else {
    image = jpeg::decodeFull(data_, size_, budget, space);
  }
  applyTransformation(image, turn_);
  return image;
}

QByteArray JpegPath::profile() const {
  if (!header_.icc.isEmpty()) return header_.icc;
  return exif::marksAdobeRgbIn(data_ + header_.exifAt, header_.exifLength) ? colour::adobeRgb() : QByteArray();
}

// The camera's embedded preview, else a progressive file's first scans, turned by the
// picture's own orientation (the preview's is the picture's) and made the size the exact
// thumbnail (target, upright) will have, as Qt's reader makes its scaled pictures; null when
// neither will do. Each gets at most a part of the file's clock.
QImage JpegPath::quickLook(QSize target, int quickLongSide, const jpeg::Budget& budget) const {
  const jpeg::Budget quick = budget.part(kQuickClock);
  QImage image;
  const QByteArray thumbBytes = exif::embeddedThumbnailIn(data_ + header_.exifAt, header_.exifLength);
  if (!thumbBytes.isEmpty()) image = cameraPreview(thumbBytes, quickLongSide);
  if (image.isNull()) {
    try {
      image = jpeg::decodeFirstScan(data_, size_, quickLongSide, quick);
    } catch (const PictureError&) {
      return {};  // over its part, or damaged: the exact decode judges the file
    }
  }
  if (image.isNull()) return {};
  applyTransformation(image, turn_);
  if (target.isValid() && image.width() > target.width() && image.height() > target.height())
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

// A camera's preview, when it will do for a slot whose long side needs quickLongSide pixels:
// no larger than the picture, its scans able to hold the size it declares, its long side
// covering the slot and its aspect within 2 % of the picture's (a preview with another aspect
// has bars or was made before a crop; one smaller than the slot would show blurred). Decoded
// at the smallest scale that covers the slot; null when it will not do.
QImage JpegPath::cameraPreview(const QByteArray& bytes, int quickLongSide) const {
  const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
  const QSize t = jpeg::readHeaderSize(p, bytes.size());
  if (!t.isValid() || t.isEmpty() || t.width() > stored_.width() || t.height() > stored_.height()) return {};
  if (std::max(t.width(), t.height()) < quickLongSide) return {};
  if (std::abs(double(t.width()) * stored_.height() / (double(t.height()) * stored_.width()) - 1.0) > 0.02) return {};
  try {
    const jpeg::Budget own = jpeg::Budget::forFile(bytes.size(), qint64(t.width()) * t.height(), memoryBytes_);
    return jpeg::decodeCovering(p, bytes.size(), quickLongSide, own.part(kQuickClock));
  } catch (const PictureError&) {
    return {};  // a damaged or hostile preview: the picture's own data decides
  }
}

}  // namespace daxren::jpeg
