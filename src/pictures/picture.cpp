#include "pictures/picture.h"

#include <QBuffer>
#include <QImageReader>
#include <QtPlugin>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "codecs/bmpdecode.h"
#include "codecs/colour.h"
#include "codecs/decodecontrol.h"
#include "codecs/gifdecode.h"
#include "codecs/icodecode.h"
#include "codecs/rasterdecode.h"
#include "files/filesystem.h"
#include "files/thumbcache/thumbcache.h"
#include "files/thumbcache/thumbstore.h"
#include "jpeg/jpegpath.h"
#include "jpeg/jpegsegments.h"
#include "metafile/wmfreader.h"
#include "pictures/mappedfile.h"

// The compiled-in resources live in this static library; Q_INIT_RESOURCE must be used
// outside any namespace.
static void initResources() { Q_INIT_RESOURCE(resources); }
// Our WMF reader, one more Qt image format.
Q_IMPORT_PLUGIN(WmfPlugin)

namespace daxren::pictures {
namespace {

constexpr qint64 kAllocationLimit = qint64(codecs::kAllocationLimitMiB) * 1024 * 1024;

std::atomic<bool> cacheOn{false};
std::atomic<int> decodedFromFiles{0};

// The format, decided from the first bytes alone (the extension may lie). Only DaxRen's own
// formats are decoded: no other image reader installed on the machine ever sees a listed file.
QByteArray formatOf(const uchar* d, qint64 n) {
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return "jpeg";
  if (bmp::looksLikeBmp(d, n)) return "bmp";
  if (gif::looksLikeGif(d, n)) return "gif";
  if (ico::looksLikeIco(d, n)) return "ico";
  if (wmf::looksLikeWmf(QByteArray::fromRawData(reinterpret_cast<const char*>(d), qsizetype(std::min<qint64>(n, 64)))))
    return "wmf";
  return {};
}

// For a thumbnail, enough pixels to fill the box at the picture's own aspect, never more than
// a raster picture has; a drawing (a metafile) is drawn at the size it is shown, larger or
// smaller. A picture of another shape than the box (a long thin strip) gets no more than twice
// the box's pixels: filling the box's other side would take the picture at its own size.
// Invalid when the picture is decoded at its own size.
QSize thumbnailSize(QSize natural, QSize box, bool vector) {
  if (!box.isValid() || box.isEmpty() || !natural.isValid() || natural.isEmpty()) return {};
  if (!vector && box.width() >= natural.width() && box.height() >= natural.height()) return {};
  QSize target = natural.scaled(box, Qt::KeepAspectRatioByExpanding);
  const double most = 2.0 * box.width() * box.height();
  if (const double area = double(target.width()) * target.height(); area > most) {
    const double f = std::sqrt(most / area);
    target = QSize(int(target.width() * f), int(target.height() * f));
  }
  if (!vector) target = target.boundedTo(natural);
  target = target.expandedTo(QSize(1, 1));
  return !vector && target == natural ? QSize() : target;
}

// The size against the limits, before anything is allocated: the 1 GiB allocation limit for
// what the decode holds at once (a JPEG thumbnail is decoded at an eighth by the DCT and a
// drawing at the box's size, so a picture too large to open may still show as a thumbnail),
// and the memory rule for the picture itself (raster::plausible).
void checkSize(QSize stored, qint64 heldBytes, qint64 justified, const QString& shownPath) {
  if (stored.isEmpty()) throw PictureError(Failure::NotAPicture, QStringLiteral("Picture has no size: ") + shownPath);
  const qint64 pixels = qint64(stored.width()) * stored.height();
  if (heldBytes > kAllocationLimit || (justified >= 0 && !raster::plausible(pixels, justified)))
    throw PictureError(
        Failure::TooLarge,
        QStringLiteral("Picture too large (%1 x %2): ").arg(stored.width()).arg(stored.height()) + shownPath);
}

// What a JPEG's decode holds: the pixels (an eighth of them for a thumbnail), and a progressive
// picture's coefficients, 128 bytes a block of each component, taken at 4:2:0's 1.5 blocks a
// block of luminance.
qint64 jpegHeldBytes(const jpeg::Header& header, QSize stored, bool scaled) {
  const qint64 w = stored.width(), h = stored.height();
  qint64 bytes = scaled ? (w / 8 + 1) * (h / 8 + 1) * 4 : w * h * 4;
  if (header.progressive) bytes += ((w + 7) / 8) * ((h + 7) / 8) * 192;
  return bytes;
}

// The natural size in HIMETRIC: the reader's own when it gives one, else from the pixels.
void setNaturalSize(Picture& pic, const QString& himetric) {
  const QStringList hm = himetric.split(QLatin1Char(' '), Qt::SkipEmptyParts);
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

// A JPEG: Qt's reader reads its header (size and the turn its camera recorded) and never its
// pixels, which go through libjpeg under the file's budget. Our own walk of its markers is made
// once, here or by the cache's look-up before (known, when it reached the first scan).
Picture decodeJpeg(const MappedFile& file, QSize box, int quickLongSide, const QString& shownPath,
                   const std::optional<jpeg::Header>& known) {
  const std::optional<jpeg::Header> header =
      known && known->scanAt >= 0 ? known : jpeg::readHeader(file.data(), file.size());
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  reader.setDecideFormatFromContent(false);
  reader.setAutoTransform(true);  // photographs are shown upright
  const QSize stored = reader.size();
  if (!stored.isValid()) {
    // The system's JPEG library reads 8 bits a sample only; a picture of more says what it is.
    if (header && header->precision > 8)
      throw PictureError(Failure::NotAPicture,
                         QStringLiteral("Picture is a %1-bit JPEG, which the system's JPEG library does not decode: ")
                                 .arg(header->precision) +
                             shownPath);
    throw PictureError(Failure::NotAPicture, QStringLiteral("Not a picture DaxRen can read: ") + shownPath);
  }
  const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
  const QSize natural = turned ? stored.transposed() : stored;
  const QSize target = thumbnailSize(natural, box, false);
  // Markers our walk cannot follow to a frame header: no scan it can find either.
  const jpeg::Header markers = header.value_or(jpeg::Header{});
  const qint64 held = jpegHeldBytes(markers, stored, target.isValid());
  checkSize(stored, held, -1, shownPath);
  const jpeg::JpegPath jpeg(file.data(), file.size(), markers, stored, reader.transformation(), kAllocationLimit);
  if (!jpeg.complete()) throw PictureError(Failure::CutOff, QStringLiteral("Picture is cut off: ") + shownPath);
  const codecs::Reservation memory(held);
  Picture pic;
  try {
    // The reader scales the stored pixels and turns them afterwards.
    pic.image = jpeg.decode(target.isValid() && turned ? target.transposed() : target, quickLongSide, &pic.exact);
  } catch (const PictureError& e) {
    throw e.about(shownPath);
  }
  pic.pixels = natural;
  setNaturalSize(pic, {});
  return pic;
}

// A metafile: our reader, as the Qt image format "wmf", drawn at the box's size.
Picture decodeWmf(const MappedFile& file, QSize box, const QString& shownPath) {
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "wmf");
  reader.setDecideFormatFromContent(false);
  if (const QString refusal = reader.text(QStringLiteral("DaxRenError")); !refusal.isEmpty()) {
    // The reader's own kind of failure, as it tells it through the image handler.
    const int kind = reader.text(QStringLiteral("DaxRenFailure")).toInt();
    const Failure failure =
        kind == int(Failure::CutOff) || kind == int(Failure::TooLarge) ? Failure(kind) : Failure::NotAPicture;
    throw PictureError(failure, refusal + QStringLiteral(": ") + shownPath);
  }
  const QSize natural = reader.size();
  if (!natural.isValid())
    throw PictureError(Failure::NotAPicture, QStringLiteral("Not a picture DaxRen can read: ") + shownPath);
  const QSize target = thumbnailSize(natural, box, true);
  const QSize drawn = target.isValid() ? target : natural;
  const qint64 output = qint64(drawn.width()) * drawn.height() * 4;
  checkSize(natural, output, -1, shownPath);
  // The picture drawn into, and all that playback may hold besides (its own budget per file).
  const codecs::Reservation memory(output + wmf::Limits{}.maxHeldBytes);
  if (target.isValid()) reader.setScaledSize(target);
  Picture pic;
  if (!reader.read(&pic.image) || pic.image.isNull())
    throw PictureError(Failure::NotAPicture, QStringLiteral("Cannot decode: ") + shownPath + QStringLiteral(" (") +
                                                 reader.errorString() + QLatin1Char(')'));
  pic.complete = pic.image.text(QLatin1String(codecs::kPartialKey)).isEmpty();
  pic.pixels = natural;
  setNaturalSize(pic, reader.text(QLatin1String(codecs::kHimetricKey)));
  return pic;
}

// A bitmap, a GIF or an icon: our own decoders, whose thumbnails are made while the rows come.
template <typename Probe, typename Decode>
Picture decodeRaster(const MappedFile& file, QSize box, const QString& shownPath, Probe probe, Decode decode) {
  const auto p = probe(file.data(), file.size());
  if (!p.error.isEmpty()) throw PictureError(p.failure, p.error + QStringLiteral(": ") + shownPath);
  const QSize target = thumbnailSize(p.size, box, false);
  const qint64 held = raster::RowSink::heldBytes(p.size, target) + qint64(p.size.width()) * 4 + p.decoderBytes;
  checkSize(p.size, held, p.justified, shownPath);
  if (!p.complete) throw PictureError(Failure::CutOff, QStringLiteral("Picture is cut off: ") + shownPath);
  const codecs::Reservation memory(held);
  Picture pic;
  try {
    const raster::Checks checks(file.size(), qint64(p.size.width()) * p.size.height());
    pic.image = decode(file.data(), file.size(), target, checks);
  } catch (const PictureError& e) {
    throw e.about(shownPath);
  } catch (const std::bad_alloc&) {
    throw PictureError(Failure::Memory, QStringLiteral("Out of memory: ") + shownPath);
  }
  // A decoder hands back exactly the size that was checked, or nothing.
  if (pic.image.size() != (target.isValid() ? target : p.size))
    throw PictureError(Failure::NotAPicture, QStringLiteral("Cannot decode: ") + shownPath);
  pic.pixels = p.size;
  setNaturalSize(pic, {});
  return pic;
}

// Each format's probe as the raster path wants it: the size, the reason to refuse, whether the
// file holds all of it, and how many pixels its bytes could hold.
struct RasterProbe {
  QSize size;
  QString error;
  Failure failure = Failure::NotAPicture;  // when refused
  bool complete = true;
  qint64 justified = -1;    // -1: the format's own limits bound it
  qint64 decoderBytes = 0;  // what the decoder holds besides the rows
};
RasterProbe bmpProbe(const uchar* d, qint64 n) {
  const bmp::Probe p = bmp::probe(d, n);
  return {p.size, p.error, p.failure, p.complete, p.justified};
}
RasterProbe gifProbe(const uchar* d, qint64 n) {
  // A GIF ends with its trailer byte once its first image's data is complete.
  const gif::Probe p = gif::probe(d, n);
  return {p.size, p.error, p.failure, n >= 14 && d[n - 1] == 0x3B, p.justified};
}
RasterProbe icoProbe(const uchar* d, qint64 n) {
  const ico::Probe p = ico::probe(d, n);
  return {p.size, p.error, p.failure, true, -1, p.decoderBytes};
}

// The picture's natural size in pixels, upright, from its header alone (and a metafile's own
// HIMETRIC size): what a thumbnail taken from the cache is shown with. Nothing when the header
// does not give one; the decode then says why. A JPEG's markers, as walked, are kept in *jpeg.
std::optional<QSize> headerSize(const MappedFile& file, const QByteArray& format, QString* himetric,
                                std::optional<jpeg::Header>* jpeg) {
  const uchar* d = file.data();
  const qint64 n = file.size();
  if (format == "jpeg") {
    *jpeg = jpeg::readHeader(d, n);
    const auto& h = *jpeg;
    if (!h) return std::nullopt;
    return h->quarterTurn ? h->stored.transposed() : h->stored;
  }
  if (format == "wmf") {
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(d), qsizetype(n));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "wmf");
    reader.setDecideFormatFromContent(false);
    if (!reader.text(QStringLiteral("DaxRenError")).isEmpty() || !reader.size().isValid()) return std::nullopt;
    *himetric = reader.text(QLatin1String(codecs::kHimetricKey));
    return reader.size();
  }
  RasterProbe p;
  if (format == "bmp")
    p = bmpProbe(d, n);
  else if (format == "gif")
    p = gifProbe(d, n);
  else if (format == "ico")
    p = icoProbe(d, n);
  if (!p.error.isEmpty() || p.size.isEmpty()) return std::nullopt;
  return p.size;
}

// Whether a cached thumbnail can stand for the picture: the picture's own shape (within a
// pixel of rounding, so one stored sideways or of another picture is not taken) and at least
// as many pixels as the decode it replaces would give.
bool fitsPicture(QSize thumb, QSize natural, QSize decoded) {
  const bool wide = natural.width() >= natural.height();
  const qint64 along = wide ? thumb.width() : thumb.height();
  const qint64 across = wide ? thumb.height() : thumb.width();
  const qint64 naturalAlong = wide ? natural.width() : natural.height();
  const qint64 naturalAcross = wide ? natural.height() : natural.width();
  const qint64 expected = (naturalAcross * along * 2 + naturalAlong) / (naturalAlong * 2);
  const int decodedLong = std::max(decoded.width(), decoded.height());
  return std::abs(across - expected) <= 1 && along >= decodedLong - 1;
}

// What the shared cache does for a thumbnail's decode: its thumbnail of the file when there is
// a valid one (the picture, exact, with its natural size from the header), else the box to
// decode for so that the picture can be stored in the folder that covers it: the picture fitted
// into the folder's size. Any fault: neither, and the file is decoded as without a cache.
struct CacheStep {
  std::optional<Picture> cached;
  std::optional<QSize> storableBox;
  std::optional<jpeg::Header> jpeg;  // a JPEG's markers, for its decode
};
CacheStep lookInCache(MappedFile& file, const QByteArray& format, const QString& hostPath, QSize box) {
  CacheStep step;
  try {
    const QString root = thumbcache::cacheRoot();
    const QByteArray host = fs::hostBytes(hostPath);
    // (A file inside the cache itself is neither taken from it, by lookup, nor stored.)
    if (root.isEmpty()) return step;
    QString himetric;
    auto natural = headerSize(file, format, &himetric, &step.jpeg);
    if (!natural && !file.whole()) {
      // A camera's preview (or other segments) before the frame header: the file as touched. A
      // header found in the first page is the whole file's, as every segment before it lies there.
      file.mapTouched();
      natural = headerSize(file, format, &himetric, &step.jpeg);
    }
    if (!natural) return step;
    const bool vector = format == "wmf";
    // The picture the decode would give; one shown at its own size is decoded whole, never cached.
    const QSize decoded = thumbnailSize(*natural, box, vector);
    if (!decoded.isValid()) return step;
    const auto folder = thumbcache::sizeCovering(std::max(decoded.width(), decoded.height()));
    if (!folder) return step;
    const int px = thumbcache::pixels(*folder);
    step.storableBox = natural->scaled(px, px, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    auto image = thumbcache::lookup(root, host, file.identity(), px);
    if (!image || !fitsPicture(image->size(), *natural, decoded)) return step;
    Picture pic;
    pic.image = std::move(*image);
    pic.pixels = *natural;
    pic.cached = true;
    pic.format = format;
    setNaturalSize(pic, himetric);
    step.cached = std::move(pic);
  } catch (const std::exception&) {
    return {};
  }
  return step;
}

// Whether our own entry in the cache's failures says this file could not be decoded as it is.
// A bitmap, in the colours its header describes (an embedded profile, or calibrated primaries).
Picture decodeBmp(const MappedFile& file, QSize box, const QString& shownPath) {
  Picture pic = decodeRaster(file, box, shownPath, bmpProbe, bmp::decode);
  const bmp::ColourSpace space = bmp::colourSpace(file.data(), file.size());
  if (!space.profile.isEmpty())
    colour::toSrgb(pic.image, space.profile);
  else if (space.calibrated)
    colour::toSrgb(pic.image, colour::calibratedRgb(space.primaries, space.gamma));
  return pic;
}

bool failedBefore(const MappedFile& file, const QString& hostPath) {
  try {
    const QString root = thumbcache::cacheRoot();
    return !root.isEmpty() && thumbcache::failedBefore(root, fs::hostBytes(hostPath), file.identity());
  } catch (const std::exception&) {
    return false;
  }
}

Picture decode(const QString& hostPath, const QString& shownPath, QSize box, int quickLongSide = 0) {
  // With the shared cache, a thumbnail's decode looks there first, reading only the header: a
  // JPEG's from its first page when it lies there, any other from the file mapped as touched.
  const bool cache = cacheOn && box.isValid();
  MappedFile file(hostPath, shownPath, kAllocationLimit, cache ? MappedFile::Reading::Peek : MappedFile::Reading::Head);
  // The format from the first bytes, which a peek holds; any but a JPEG is read from the file.
  const QByteArray format = formatOf(file.data(), file.size());
  if (format != "jpeg") file.mapTouched();
  std::optional<jpeg::Header> jpegMarkers;
  if (cache) {
    // A file that failed here before, unchanged since, fails again without a decode.
    if (failedBefore(file, hostPath))
      throw PictureError(Failure::NotAPicture, QStringLiteral("Cannot decode, as before: ") + shownPath);
    CacheStep step = lookInCache(file, format, hostPath, box);
    if (step.cached) return std::move(*step.cached);
    if (step.storableBox) box = *step.storableBox;
    jpegMarkers = std::move(step.jpeg);
    file.readAhead();
  }
  ++decodedFromFiles;
  const QString changed = QStringLiteral("Picture changed while read: ") + shownPath;
  // A read that met no bytes of a file still as it was opened: the disk failed, nobody changed it.
  const auto faulted = [&] {
    return file.stillAsOpened() ? PictureError(Failure::IO, QStringLiteral("Picture could not be read: ") + shownPath)
                                : PictureError(Failure::Changed, changed);
  };
  Picture pic;
  try {
    if (format == "jpeg")
      pic = decodeJpeg(file, box, quickLongSide, shownPath, jpegMarkers);
    else if (format == "wmf")
      pic = decodeWmf(file, box, shownPath);
    else if (format == "bmp")
      pic = decodeBmp(file, box, shownPath);
    else if (format == "gif")
      pic = decodeRaster(file, box, shownPath, gifProbe, gif::decode);
    else if (format == "ico")
      pic = decodeRaster(file, box, shownPath, icoProbe, ico::decode);
    else
      throw PictureError(Failure::NotAPicture, QStringLiteral("Not a picture DaxRen can read: ") + shownPath);
  } catch (const PictureError&) {
    // A decode that failed on bytes another program changed meanwhile says so.
    if (file.changed()) throw faulted();
    throw;
  }
  // A file another program shrank, rewrote or replaced while it was read gave bytes that are no
  // picture: what was decoded from them is not shown.
  if (file.changed()) throw faulted();
  if (!file.stillAsOpened()) throw PictureError(Failure::Changed, changed);
  pic.format = format;
  return pic;
}

Picture loadDrivePath(const QString& drivePath, QSize box, int quickLongSide) {
  if (drivePath.isEmpty()) return empty();
  QString host;
  try {
    bool exists = false;
    host = fs::resolve(drivePath, &exists);
    if (!exists) throw PictureError(Failure::Changed, QStringLiteral("File not found: ") + drivePath);
  } catch (const fs::FsError& e) {
    // A drive not ready, a name the drive cannot hold: the machine's state, tried again.
    throw PictureError(Failure::IO, e.reason());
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
  QImageReader::setAllocationLimit(codecs::kAllocationLimitMiB);
  cacheOn = qEnvironmentVariableIsEmpty("DAXREN_NO_THUMBNAIL_CACHE");
}

void setThumbnailCache(bool on) { cacheOn = on; }
bool thumbnailCacheOn() { return cacheOn; }

namespace testing {
int originalsDecoded() { return decodedFromFiles; }
}  // namespace testing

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
