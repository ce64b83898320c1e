#include "platform/picture.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QtPlugin>
#include <QtEndian>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/filesystem.h"
#include "platform/jpegpath.h"

// The compiled-in resources live in this static library; Q_INIT_RESOURCE must be used
// outside any namespace.
static void initResources() { Q_INIT_RESOURCE(resources); }
// Our WMF reader, one more Qt image format.
Q_IMPORT_PLUGIN(WmfPlugin)

namespace daxren::pictures {
namespace {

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

// A file's bytes, mapped (read when it cannot be mapped), for as long as this lives. The
// descriptor is closed here, where it was opened, not inside QtCore: the race detector does not
// follow descriptors through Qt, and would take the number's next owner (a folder another thread
// opens) for a race with this open. It is closed after the file and its mapping are gone, and
// also when QFile refuses it.
struct FileBytes {
  struct Descriptor {
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { ::close(fd); }
    int fd;
  };
  Descriptor fd;
  QFile file;
  QByteArray bytes;
  const uchar* data() const { return reinterpret_cast<const uchar*>(bytes.constData()); }
  qint64 size() const { return bytes.size(); }

  FileBytes(const QString& hostPath, const QString& shownPath) : fd(openPictureFile(hostPath, shownPath)) {
    if (!file.open(fd.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
      throw PictureError(QStringLiteral("Cannot read: ") + shownPath);
    const qint64 n = file.size();
    if (n == 0) throw PictureError(QStringLiteral("Empty file: ") + shownPath);
    if (n > qint64(kAllocationLimitMiB) * 1024 * 1024)
      throw PictureError(QStringLiteral("File too large: ") + shownPath);
    if (const uchar* mapped = file.map(0, n)) {
      bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), static_cast<qsizetype>(n));
    } else {
      bytes = file.readAll();  // not mappable (a pipe-like file system): read it instead
      if (bytes.size() != n) throw PictureError(QStringLiteral("Cannot read: ") + shownPath);
    }
  }
};

// The format, decided from the content alone (the extension may lie), and a reader's own
// refusal (the metafile reader says why it refuses a file).
QByteArray readFormat(QImageReader& reader, const QString& shownPath) {
  reader.setDecideFormatFromContent(true);
  // Photographs are shown upright: the orientation a camera recorded is applied to the
  // decoded pixels, and the natural size is the upright one.
  reader.setAutoTransform(true);
  QByteArray format = reader.format();
  if (format.isEmpty()) throw PictureError(QStringLiteral("Not a picture DaxRen can read: ") + shownPath);
  const QString refusal = reader.text(QStringLiteral("DaxRenError"));
  if (!refusal.isEmpty()) throw PictureError(refusal + QStringLiteral(": ") + shownPath);
  return format;
}

// The pixels the decode holds at once, against the allocation limit: a thumbnail of a JPEG is
// decoded at an eighth of its size by the DCT and a drawing at the box's size, so a picture
// too large to open can still show as a thumbnail; every other decode holds the whole picture
// first.
void checkSize(QSize stored, const QByteArray& format, QSize box, const QString& shownPath) {
  if (!stored.isValid()) return;
  if (stored.isEmpty()) throw PictureError(QStringLiteral("Picture has no size: ") + shownPath);
  double bytesNeeded = double(stored.width()) * stored.height() * 4.0;
  const bool scaledWhileDecoded = box.isValid() && !box.isEmpty() && (format == "jpeg" || format == "wmf");
  if (scaledWhileDecoded && format == "jpeg")
    bytesNeeded = (stored.width() / 8.0 + 1) * (stored.height() / 8.0 + 1) * 4.0;
  if (scaledWhileDecoded && format == "wmf") bytesNeeded = 0;  // drawn at the box's size
  if (bytesNeeded > double(kAllocationLimitMiB) * 1024 * 1024)
    throw PictureError(QStringLiteral("Picture too large (%1 x %2): ").arg(stored.width()).arg(stored.height()) +
                       shownPath);
}

// Qt's readers return a cut-off file half-filled; DaxRen refuses it.
bool complete(const QByteArray& format, const uchar* d, qint64 n, const JpegPath& jpeg) {
  if (format == "jpeg") return jpeg.complete();
  if (format == "bmp") return bmpComplete(d, n);
  if (format == "gif") return gifComplete(d, n);
  return true;
}

// For a thumbnail, enough pixels to fill the box at the picture's own aspect, never more than
// a raster picture has; a drawing (a metafile) is drawn at the size it is shown, larger or
// smaller. Invalid when the picture is decoded at its own size.
QSize thumbnailSize(QSize natural, QSize box, bool vector) {
  if (!box.isValid() || box.isEmpty() || !natural.isValid()) return {};
  if (!vector && box.width() >= natural.width() && box.height() >= natural.height()) return {};
  QSize target = natural.scaled(box, Qt::KeepAspectRatioByExpanding);
  if (!vector) target = target.boundedTo(natural);
  return target.expandedTo(QSize(1, 1));
}

// The natural size in HIMETRIC: the reader's own when it gives one, else from the pixels.
void setNaturalSize(Picture& pic, QImageReader& reader) {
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
}

Picture decode(const QString& hostPath, const QString& shownPath, QSize box, int quickLongSide = 0) {
  FileBytes file(hostPath, shownPath);
  QBuffer buffer(&file.bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QByteArray format = readFormat(reader, shownPath);
  const QSize stored = reader.size();  // as the pixels are stored, before any turn
  checkSize(stored, format, box, shownPath);
  const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
  const QSize natural = turned ? stored.transposed() : stored;
  const JpegPath jpeg(file.data(), file.size(), stored, reader.transformation(),
                      qint64(kAllocationLimitMiB) * 1024 * 1024);
  if (!complete(format, file.data(), file.size(), jpeg))
    throw PictureError(QStringLiteral("Picture is cut off: ") + shownPath);
  // The reader scales the stored pixels and turns them afterwards.
  if (const QSize target = thumbnailSize(natural, box, format == "wmf"); target.isValid())
    reader.setScaledSize(turned ? target.transposed() : target);

  QImage image;
  bool exact = true;
  if (format == "jpeg") {
    try {
      image = jpeg.decode(reader.scaledSize(), quickLongSide, &exact);
    } catch (const PictureError& e) {
      throw PictureError(e.reason() + QStringLiteral(": ") + shownPath);
    }
  } else if (!reader.read(&image) || image.isNull()) {
    // Qt's reader decodes every other format; a JPEG's pixels never go through it unbudgeted.
    throw PictureError(QStringLiteral("Cannot decode: ") + shownPath + QStringLiteral(" (") + reader.errorString() +
                       QLatin1Char(')'));
  }

  Picture pic;
  pic.pixels = natural.isValid() ? natural : image.size();
  pic.format = format;
  pic.exact = exact;
  setNaturalSize(pic, reader);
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
