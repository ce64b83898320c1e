#include "platform/picture.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTransform>
#include <QtPlugin>
#include <QtEndian>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/exifthumb.h"
#include "platform/filesystem.h"
#include "platform/jpegdecode.h"
#include "platform/jpegsegments.h"

// The compiled-in resources live in this static library; Q_INIT_RESOURCE must be used
// outside any namespace.
static void initResources() { Q_INIT_RESOURCE(resources); }
// Our WMF reader, one more Qt image format.
Q_IMPORT_PLUGIN(WmfPlugin)

namespace daxren::pictures {
namespace {

// A JPEG is complete when an end-of-image marker follows its first scan. Qt's reader only
// warns about a cut-off file and returns it grey-filled; DaxRen treats it as a failure.
bool jpegComplete(const uchar* d, qint64 n) {
  jpeg::SegmentWalker head(d, n);
  jpeg::Segment s;
  bool scan = false;
  while (!scan && head.next(&s, false)) scan = s.marker == 0xDA;
  if (!scan) return false;
  // The end marker is nearly always the file's last two bytes, found without reading the file
  // through; entropy-coded data escapes 0xFF, so they cannot be part of a scan.
  if (n >= 2 && d[n - 2] == 0xFF && d[n - 1] == 0xD9 && n - 2 >= s.end) return true;
  jpeg::SegmentWalker all(d, n);
  while (all.next(&s)) {
  }
  return all.ended();
}

// A GIF ends with its trailer byte once its first image's data is complete; Qt's reader
// gives back a half-drawn frame for a cut-off file.
bool gifComplete(const uchar* d, qint64 n) { return n >= 14 && d[n - 1] == 0x3B; }

// An uncompressed BMP holds all its rows; Qt's reader returns a cut-off one half-filled.
bool bmpComplete(const uchar* d, qint64 n) {
  if (n < 26) return false;
  const quint32 offset = qFromLittleEndian<quint32>(d + 10);
  const quint32 headerSize = qFromLittleEndian<quint32>(d + 14);
  qint64 w = 0, h = 0;
  quint32 bpp = 0, compression = 0;
  if (headerSize == 12) {
    w = qFromLittleEndian<quint16>(d + 18);
    h = qFromLittleEndian<quint16>(d + 20);
    bpp = qFromLittleEndian<quint16>(d + 24);
  } else if (headerSize >= 40 && n >= 34) {
    w = qFromLittleEndian<qint32>(d + 18);
    h = qFromLittleEndian<qint32>(d + 22);
    bpp = qFromLittleEndian<quint16>(d + 28);
    compression = qFromLittleEndian<quint32>(d + 30);
  } else {
    return true;  // a header Qt's reader judges itself
  }
  if (compression != 0 && compression != 3 && compression != 6) return true;  // run-length data has no fixed size
  const qint64 rowBytes = ((std::abs(w) * bpp + 31) / 32) * 4;
  return n >= qint64(offset) + rowBytes * std::abs(h);
}

// Opens a file for decoding without ever waiting: a named pipe, a device or a socket would
// block the open or the read (a pipe with no writer blocks open() for good), and none of them
// is a picture. The open itself does not wait, and only a regular file is read.
int openPictureFile(const QString& hostPath, const QString& shownPath) {
  const QByteArray native = fs::hostBytes(hostPath);
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw PictureError(QStringLiteral("File not found: ") + shownPath);
    throw PictureError(QStringLiteral("Cannot read: ") + shownPath);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool dir = S_ISDIR(st.st_mode);
    ::close(fd);
    throw PictureError((dir ? QStringLiteral("Not a file: ") : QStringLiteral("Not a picture file: ")) + shownPath);
  }
  return fd;
}

// The turn a camera recorded, as Qt's reader applies it: mirror and flip first, then a
// quarter turn clockwise; the three flags together are a quarter turn the other way.
void applyTransformation(QImage& image, QImageIOHandler::Transformations t) {
  if (t == QImageIOHandler::TransformationNone) return;
  if (t == QImageIOHandler::TransformationRotate270) {
    image = image.transformed(QTransform().rotate(270));
    return;
  }
  image = image.mirrored(t & QImageIOHandler::TransformationMirror, t & QImageIOHandler::TransformationFlip);
  if (t & QImageIOHandler::TransformationRotate90) image = image.transformed(QTransform().rotate(90));
}

// How long a quick first look may take of a file's budget: one that takes longer is no quick
// look (a camera's preview decodes in milliseconds, a progressive file's first scans in tens of
// them), and the exact thumbnail still gets the rest.
constexpr std::chrono::milliseconds kQuickClock{250};

// A camera's preview, when it will do for a slot whose long side needs quickLongSide pixels:
// no larger than the picture (stored, the size as stored), its scans able to hold the size
// it declares, its long side covering the slot and its aspect within 2 % of the picture's (a
// preview with another aspect has bars or was made before a crop; one smaller than the slot
// would show blurred). Decoded at the smallest scale that covers the slot; null when it will
// not do.
QImage cameraPreview(const QByteArray& bytes, QSize stored, int quickLongSide, const jpeg::Budget& budget) {
  const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
  const QSize t = jpeg::readHeaderInfo(p, bytes.size()).size;
  if (!t.isValid() || t.isEmpty() || t.width() > stored.width() || t.height() > stored.height()) return {};
  if (std::max(t.width(), t.height()) < quickLongSide) return {};
  if (std::abs(double(t.width()) * stored.height() / (double(t.height()) * stored.width()) - 1.0) > 0.02) return {};
  try {
    return jpeg::decodeCovering(p, bytes.size(), quickLongSide, budget.part(kQuickClock));
  } catch (const PictureError&) {
    return {};  // a damaged or hostile preview: the picture's own data decides
  }
}

// A quick first look at a JPEG for a thumbnail whose long side needs quickLongSide pixels:
// the camera's embedded preview, else a progressive file's first scans; null when neither
// will do. stored is the main picture's size as stored, target the exact thumbnail's size
// (upright).
QImage quickJpeg(const uchar* d, qint64 n, QSize stored, QSize target, QImageIOHandler::Transformations turn,
                 int quickLongSide, const jpeg::Budget& budget) {
  QImage image;
  const QByteArray thumbBytes = exif::embeddedThumbnail(d, n);
  // The main picture's turn is the one that counts, for the preview as well.
  if (!thumbBytes.isEmpty()) image = cameraPreview(thumbBytes, stored, quickLongSide, budget);
  if (image.isNull()) {
    try {
      image = jpeg::decodeFirstScan(d, n, quickLongSide, budget.part(kQuickClock));
    } catch (const PictureError&) {
      if (budget.overTime()) throw;
      return {};  // over its part: the exact decode judges the file
    }
  }
  if (image.isNull()) return {};
  applyTransformation(image, turn);
  // Made the size the exact thumbnail will have, as Qt's reader makes its scaled pictures.
  if (target.isValid() && image.width() > target.width() && image.height() > target.height())
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

// A JPEG's pixels, every path under one budget for the file: a quick look when the caller
// allows one, else the exact thumbnail (scaledSize valid) or the full picture.
QImage decodeJpeg(const uchar* d, qint64 size, QSize stored, QSize scaledSize, QImageIOHandler::Transformations turn,
                  int quickLongSide, bool* exact) {
  const jpeg::Budget budget =
      jpeg::Budget::forFile(size, qint64(stored.width()) * stored.height(), qint64(kAllocationLimitMiB) * 1024 * 1024);
  const bool turned = turn & QImageIOHandler::TransformationRotate90;
  QImage image;
  if (quickLongSide > 0 && scaledSize.isValid()) {
    image = quickJpeg(d, size, stored, turned ? scaledSize.transposed() : scaledSize, turn, quickLongSide, budget);
    *exact = image.isNull();
    if (!image.isNull()) return image;
  }
  image = scaledSize.isValid() ? jpeg::decodeScaled(d, size, scaledSize, budget) : jpeg::decodeFull(d, size, budget);
  applyTransformation(image, turn);
  return image;
}

Picture decode(const QString& hostPath, const QString& shownPath, QSize box, int quickLongSide = 0) {
  QFile file;
  if (!file.open(openPictureFile(hostPath, shownPath), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
    throw PictureError(QStringLiteral("Cannot read: ") + shownPath);
  const qint64 size = file.size();
  if (size == 0) throw PictureError(QStringLiteral("Empty file: ") + shownPath);
  if (size > qint64(kAllocationLimitMiB) * 1024 * 1024)
    throw PictureError(QStringLiteral("File too large: ") + shownPath);
  const uchar* mapped = file.map(0, size);
  QByteArray bytes;
  if (mapped) {
    bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), static_cast<qsizetype>(size));
  } else {
    bytes = file.readAll();  // not mappable (a pipe-like file system): read it instead
    if (bytes.size() != size) throw PictureError(QStringLiteral("Cannot read: ") + shownPath);
  }
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);

  // The extension may lie: the format is decided from the content alone.
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // Photographs are shown upright: the orientation a camera recorded is applied to the
  // decoded pixels, and the natural size below is the upright one.
  reader.setAutoTransform(true);
  const QByteArray format = reader.format();
  if (format.isEmpty()) throw PictureError(QStringLiteral("Not a picture DaxRen can read: ") + shownPath);
  // A reader may say why it refuses a file (the metafile reader does).
  const QString refusal = reader.text(QStringLiteral("DaxRenError"));
  if (!refusal.isEmpty()) throw PictureError(refusal + QStringLiteral(": ") + shownPath);

  const QSize stored = reader.size();  // as the pixels are stored, before any turn
  if (stored.isValid()) {
    if (stored.isEmpty()) throw PictureError(QStringLiteral("Picture has no size: ") + shownPath);
    // The pixels the decode holds at once: a thumbnail of a JPEG is decoded at an eighth of its
    // size by the DCT and a drawing at the box's size, so a picture too large to open can still
    // show as a thumbnail; every other decode holds the whole picture first.
    double bytesNeeded = double(stored.width()) * stored.height() * 4.0;
    const bool scaledWhileDecoded = box.isValid() && !box.isEmpty() && (format == "jpeg" || format == "wmf");
    if (scaledWhileDecoded && format == "jpeg") bytesNeeded = (stored.width() / 8.0 + 1) * (stored.height() / 8.0 + 1) * 4.0;
    if (scaledWhileDecoded && format == "wmf") bytesNeeded = 0;  // drawn at the box's size
    if (bytesNeeded > double(kAllocationLimitMiB) * 1024 * 1024)
      throw PictureError(QStringLiteral("Picture too large (%1 x %2): ").arg(stored.width()).arg(stored.height()) +
                         shownPath);
  }
  const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
  const QSize natural = turned ? stored.transposed() : stored;
  const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
  if (format == "jpeg" && !jpegComplete(d, size)) throw PictureError(QStringLiteral("Picture is cut off: ") + shownPath);
  if (format == "bmp" && !bmpComplete(d, size)) throw PictureError(QStringLiteral("Picture is cut off: ") + shownPath);
  if (format == "gif" && !gifComplete(d, size)) throw PictureError(QStringLiteral("Picture is cut off: ") + shownPath);

  // A drawing (a metafile) is drawn at the size it is shown, larger or smaller.
  const bool vector = format == "wmf";
  if (box.isValid() && !box.isEmpty() && natural.isValid() &&
      (vector || box.width() < natural.width() || box.height() < natural.height())) {
    // Enough pixels to fill the box at the picture's own aspect, never more than a raster
    // picture has.
    QSize target = natural.scaled(box, Qt::KeepAspectRatioByExpanding);
    if (!vector) target = target.boundedTo(natural);
    target = target.expandedTo(QSize(1, 1));
    // The reader scales the stored pixels and turns them afterwards.
    reader.setScaledSize(turned ? target.transposed() : target);
  }

  QImage image;
  bool exact = true;
  if (format == "jpeg") {
    try {
      image = decodeJpeg(d, size, stored, reader.scaledSize(), reader.transformation(), quickLongSide, &exact);
    } catch (const PictureError& e) {
      throw PictureError(e.reason() + QStringLiteral(": ") + shownPath);
    }
  }
  // Qt's reader decodes every other format; a JPEG's pixels never go through it unbudgeted.
  if (image.isNull() && (format == "jpeg" || !reader.read(&image) || image.isNull()))
    throw PictureError(QStringLiteral("Cannot decode: ") + shownPath + QStringLiteral(" (") + reader.errorString() +
                       QLatin1Char(')'));

  Picture pic;
  pic.pixels = natural.isValid() ? natural : image.size();
  pic.format = format;
  pic.exact = exact;
  const QStringList hm = reader.text(QLatin1String(kHimetricKey)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  bool okW = false, okH = false;
  if (hm.size() == 2) {
    pic.Width = hm[0].toInt(&okW);
    pic.Height = hm[1].toInt(&okH);
  }
  if (!okW || !okH) {
    pic.Width = himetricFromPixels(pic.pixels.width());
    pic.Height = himetricFromPixels(pic.pixels.height());
  }
  pic.image = std::move(image);
  return pic;
}

Picture loadDrivePath(const QString& drivePath, QSize box, int quickLongSide) {
  if (drivePath.isEmpty()) return empty();
  QString host;
  try {
    bool exists = false;
    host = fs::resolve(drivePath, &exists);
    if (!exists) throw PictureError(QStringLiteral("File not found: ") + drivePath);
  } catch (const fs::FsError& e) {
    throw PictureError(e.reason());
  }
  return decode(host, drivePath, box, quickLongSide);
}

Picture makePlaceholder() {
  Picture p;
  QImage img(QStringLiteral(":/daxren/placeholder.bmp"));
  p.image = img;
  p.pixels = img.size();
  p.format = "bmp";
  p.Width = himetricFromPixels(img.width());
  p.Height = himetricFromPixels(img.height());
  return p;
}

}  // namespace

void init() {
  initResources();
  QImageReader::setAllocationLimit(kAllocationLimitMiB);
}

std::int32_t himetricFromPixels(int px) {
  // Rounded to nearest, halves away from zero, as the desktop's own conversion does.
  const std::int64_t v = std::int64_t(px) * 2540;
  return static_cast<std::int32_t>(v >= 0 ? (v + 48) / 96 : (v - 48) / 96);
}

Picture load(const QString& drivePath) { return loadDrivePath(drivePath, {}, 0); }
Picture loadForBox(const QString& drivePath, QSize box, int quickLongSide) {
  return loadDrivePath(drivePath, box, quickLongSide);
}
Picture loadHostFile(const QString& hostPath, QSize box, int quickLongSide) {
  return decode(hostPath, hostPath, box, quickLongSide);
}
Picture empty() { return {}; }

const Picture& placeholder() {
  static const Picture p = makePlaceholder();
  return p;
}

}  // namespace daxren::pictures
