/*
 * Opens a metafile held in memory, works out its frame and natural size, and plays its records
 * into an image. open() reads an optional placeable header, then the standard one; with no
 * placeable header the frame comes from the records. render() opens on demand, fits the size to
 * the limits and hands the painter to a Player. The Player works on the reader itself, so stopped_
 * and stopReason_ carry over from one run to the next unless cleared.
 */
#include "metafile/wmfreader.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "metafile/wmfplayer.h"
#include "metafile/wmfrecords.h"

namespace daxren::wmf {
namespace {

constexpr quint32 kPlaceableKey = 0x9AC6CDD7;
constexpr int kPlaceableSize = 22;
constexpr int kHeaderSize = 18;

}  // namespace

// The key alone is enough, so four bytes can decide; otherwise 18 bytes are needed. The header
// gives its own size in 16-bit words: 9 words are the 18 bytes of kHeaderSize.
bool looksLikeWmf(const QByteArray& head) {
  const Bytes b(head);
  if (b.has(0, 4) && b.u32(0) == kPlaceableKey) return true;
  if (!b.has(0, kHeaderSize)) return false;
  const quint16 type = b.u16(0), hsize = b.u16(2);
  return (type == 1 || type == 2) && hsize == 9;
}

Reader::Reader(QByteArray data, Limits limits) : data_(std::move(data)), limits_(limits) {}

// A missing key is no failure: it returns true and leaves *at alone, so that openHeader() reads
// from byte 0.
bool Reader::openPlaceable(qsizetype* at) {
  const Bytes b(data_);
  if (!b.has(0, 4) || b.u32(0) != kPlaceableKey) return true;
  if (!b.has(0, kPlaceableSize)) {
    error_ = QStringLiteral("metafile header is cut off");
    failure_ = Failure::CutOff;
    return false;
  }
  // The box and the units per inch give the natural size; the checksum is advisory.
  const qint32 left = b.s16(6), top = b.s16(8), right = b.s16(10), bottom = b.s16(12);
  const qint32 inch = b.u16(14);
  if (inch <= 0) {
    error_ = QStringLiteral("metafile has no units per inch");
    return false;
  }
  // A box 2880 units wide at 1440 per inch gives 2880 * 2540 / 1440 = 5080 himetric, two inches.
  // The division truncates, so a tiny side can become 0; open() still makes it one pixel.
  const qint32 w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) {
    error_ = QStringLiteral("metafile has an empty bounding box");
    return false;
  }
  // 32-bit arithmetic is enough: a 16-bit box side times 2540 stays below 2^31.
  const std::int32_t hw = w * 2540 / inch, hh = h * 2540 / inch;
  if (hw > limits_.maxHimetric || hh > limits_.maxHimetric) {
    error_ = QStringLiteral("metafile is larger than 10 m");
    failure_ = Failure::TooLarge;
    return false;
  }
  info_.placeable = true;
  info_.unitsPerInch = inch;
  info_.himetricWidth = hw;
  info_.himetricHeight = hh;
  info_.frame = QRectF(left, top, w, h);
  *at = kPlaceableSize;
  return true;
}

bool Reader::openHeader(qsizetype at) {
  const Bytes b(data_);
  if (!b.has(at, kHeaderSize)) {
    error_ = QStringLiteral("metafile header is cut off");
    failure_ = Failure::CutOff;
    return false;
  }
  const quint16 type = b.u16(at), hsize = b.u16(at + 2);
  if ((type != 1 && type != 2) || hsize != 9) {
    error_ = QStringLiteral("not a metafile");
    return false;
  }
  numObjects_ = b.u16(at + 10);
  // Byte 18, or 40 after a placeable header.
  recordsAt_ = int(at + kHeaderSize);
  return true;
}

bool Reader::openFrameOfRecords() {
  // Without a placeable header the first SetWindowExt gives the size, at 1440 units per
  // inch (the twips a drawing program of the time used); else the bounds of the drawing.
  const Bytes b(data_);
  info_.unitsPerInch = 1440;
  QPointF org, ext;
  bool haveExt = false;
  qsizetype off = recordsAt_;
  for (int n = 0; n < 100000 && b.has(off, 6); ++n) {
    const quint32 words = b.u32(off);
    const quint16 fn = b.u16(off + 4);
    // A record's size counts its own three header words; a smaller one would not carry the scan
    // past that header.
    if (fn == META_EOF || words < 3 || qint64(words) * 2 > b.size() - off) break;
    const Record rec(b, off, qsizetype(words) * 2);
    // These records store y before x. Only an origin set before the extent counts, as the scan
    // ends at the extent.
    if (fn == META_SETWINDOWORG && !haveExt) org = QPointF(rec.s(1), rec.s(0));
    if (fn == META_SETWINDOWEXT && rec.s(0) != 0 && rec.s(1) != 0) {
      ext = QPointF(rec.s(1), rec.s(0));
      haveExt = true;
      break;
    }
    off += qsizetype(words) * 2;
  }
  if (haveExt) {
    info_.frame = QRectF(org, QSizeF(ext.x(), ext.y()));
  } else {
    // With no painter the run only gathers logical bounds. If it stops early, the bounds so far
    // are used, and the stop is cleared so that it does not block the real playback.
    Player bounds(*this, nullptr, QSize(1, 1), QRectF(0, 0, 1, 1));
    bounds.run();
    stopped_ = false;
    stopReason_.clear();
    info_.frame = bounds.bounds();
  }
  const qint64 hw = qint64(std::llround(std::abs(info_.frame.width()) * 2540 / 1440));
  const qint64 hh = qint64(std::llround(std::abs(info_.frame.height()) * 2540 / 1440));
  if (hw <= 0 || hh <= 0) {
    // Nothing drawn and no window: an empty picture of a tenth of an inch.
    info_.frame = QRectF(0, 0, 144, 144);
    info_.himetricWidth = info_.himetricHeight = 254;
  } else if (hw > limits_.maxHimetric || hh > limits_.maxHimetric) {
    error_ = QStringLiteral("metafile is larger than 10 m");
    failure_ = Failure::TooLarge;
    return false;
  } else {
    info_.himetricWidth = std::int32_t(hw);
    info_.himetricHeight = std::int32_t(hh);
  }
  return true;
}

bool Reader::open() {
  // The result of the first call stands: each failing path sets error_.
  if (opened_) return error_.isEmpty();
  opened_ = true;
  qsizetype at = 0;
  if (!openPlaceable(&at) || !openHeader(at)) return false;
  if (!info_.placeable && !openFrameOfRecords()) return false;
  const auto px = [](std::int32_t himetric) { return std::max(1, int(std::lround(himetric * 96.0 / 2540))); };
  info_.pixels = QSize(px(info_.himetricWidth), px(info_.himetricHeight));
  return true;
}

QImage Reader::render(QSize size) {
  // A stop left by an earlier render would end this run before its first record.
  stopped_ = false;
  stopReason_.clear();
  if (!open()) return {};
  if (!size.isValid() || size.isEmpty()) size = info_.pixels;
  // Never more than the limits allow, keeping the asked shape.
  if (size.width() > limits_.maxOutputSide || size.height() > limits_.maxOutputSide)
    size = size.scaled(limits_.maxOutputSide, limits_.maxOutputSide, Qt::KeepAspectRatio);
  if (qint64(size.width()) * size.height() > limits_.maxOutputPixels) {
    // Both sides shrink by the root of the area ratio: 4000 x 1000 under a limit of 1000000 gives
    // f = 0.5, so 2000 x 500.
    const double f = std::sqrt(double(limits_.maxOutputPixels) / (double(size.width()) * size.height()));
    size = QSize(std::max(1, int(size.width() * f)), std::max(1, int(size.height() * f)));
  }
  // Scaling a very thin shape to the side limit can round a side to 0, hence the minimum of one
  // pixel.
  QImage img(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  if (img.isNull()) return {};
  img.fill(Qt::transparent);
  QPainter p(&img);
  // The frame's own sign: a window whose y axis runs upwards draws the picture upside down.
  QRectF frame = info_.frame;
  if (info_.placeable) frame = frame.normalized();
  Player player(*this, &p, img.size(), frame);
  player.run();
  peakHeld_ = player.peakHeldBytes();
  p.end();
  return img;
}

}  // namespace daxren::wmf
