// Bitmaps (through dib::) and the raster operations of the block transfers.
#include <QtEndian>
#include <algorithm>
#include <cmath>

#include "codecs/codec.h"
#include "codecs/rasterdecode.h"
#include "metafile/wmfplayer.h"

namespace daxren::wmf {

std::int64_t Player::bitmapPixels() const {
  constexpr std::int64_t kDecoderMargin = 4096;
  return std::min(r_.limits_.maxDibPixels, std::max<std::int64_t>(0, budget_.available() - kDecoderMargin) / 4);
}

QImage Player::decodeDib(const uchar* d, qsizetype n, bool paletteIndices) {
  dib::Options options;
  options.paletteIndices = paletteIndices;
  options.selected = dc_.palette.colors.get();
  options.fullRangeColours = true;
  options.skipped = qRgb(0, 0, 0);
  dib::Header h;
  if (!dib::parseHeader(d, n, options, &h).isEmpty()) return {};
  const qint64 pixels = qint64(h.width) * h.height;
  if (h.width > 65535 || h.height > 65535 || pixels > bitmapPixels()) return {};
  // Every row of an uncompressed bitmap (a short one is refused, not left half empty), and a
  // bounded number of pixels a byte of run-length data, checked before anything is allocated.
  const qint64 bytes = n - h.bitsAt;
  if (dib::justifiedPixels(h, bytes) < pixels) return {};
  return decodePixels(h, d + h.bitsAt, bytes);
}

QImage Player::decodeBitmap16(const Record& r, qsizetype from) {
  if (!r.hasBytes(from, 10)) return {};
  const uchar* d = r.data(from);
  const qint64 w = qFromLittleEndian<qint16>(d + 2), h = qFromLittleEndian<qint16>(d + 4);
  const qint64 widthBytes = qFromLittleEndian<qint16>(d + 6);
  const int planes = d[8], bpp = d[9];
  if (w <= 0 || h <= 0 || widthBytes <= 0 || planes != 1 || w * h > bitmapPixels()) return {};
  if (!r.hasBytes(from + 10, widthBytes * h)) return {};
  dib::Header header;
  if (!dib::deviceBitmap(int(w), int(h), bpp, widthBytes, &header).isEmpty()) return {};
  return decodePixels(header, d + 10, widthBytes * h);
}

QImage Player::decodePixels(const dib::Header& h, const uchar* bits, qint64 n) {
  try {
    raster::RowSink sink(QSize(h.width, h.height), QSize());
    dib::decode(h, bits, n, sink, raster::Checks(clock_));
    // Always ARGB32, as the player has always drawn its bitmaps: the painter smooths the edges
    // of a transformed ARGB32 picture, not those of an opaque RGB32 one.
    QImage img = sink.take();
    img.reinterpretAsFormat(QImage::Format_ARGB32);
    return img;
  } catch (const PictureError&) {
    // Out of memory, or the clock ran out or the decode was cancelled meanwhile: the bitmap is
    // left out, and the check after the record stops playback for the last two.
    return {};
  }
}

void Player::drawImage(const QImage& img, QRectF dst, QRectF src, quint32 rop) {
  if (!p_) {
    noteRect(dst);
    return;
  }
  if (!painting()) return;
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
  switch (rop) {
    case 0x008800C6: mode = QPainter::RasterOp_SourceAndDestination; break;  // SRCAND
    case 0x00EE0086: mode = QPainter::RasterOp_SourceOrDestination; break;   // SRCPAINT
    case 0x00660046: mode = QPainter::RasterOp_SourceXorDestination; break;  // SRCINVERT
    default: break;
  }
  const QRectF source = (src.isValid() ? src : QRectF(img.rect())).intersected(QRectF(img.rect()));
  if (source.isEmpty() || dst.width() == 0 || dst.height() == 0) return;
  // The source rectangle is stretched over the destination; a negative extent mirrors it.
  QTransform place;
  place.translate(dst.left(), dst.top());
  place.scale(dst.width() / source.width(), dst.height() / source.height());
  const QTransform toDevice = place * transform();
  p_->save();
  p_->setCompositionMode(mode);
  p_->setRenderHint(QPainter::SmoothPixmapTransform, false);  // bitmaps stretch pixel by pixel
  // Its cost is the pixels it covers: a large one is drawn in strips of rows, the clock checked
  // between.
  const QRectF shown = toDevice.mapRect(source).intersected(QRectF(QPointF(0, 0), QSizeF(out_)));
  if (shown.width() * shown.height() <= kStripPixels) {
    p_->setTransform(toDevice);
    p_->drawImage(QPointF(0, 0), img, source);
  } else {
    const double rows = std::max(1.0, std::floor(kStripPixels / shown.width()));
    for (double y = std::floor(shown.top()); y < shown.bottom(); y += rows) {
      p_->save();
      p_->resetTransform();
      p_->setClipRect(QRectF(shown.left() - 1, y, shown.width() + 2, rows), Qt::IntersectClip);
      p_->setTransform(toDevice);
      p_->drawImage(QPointF(0, 0), img, source);
      p_->restore();
      if (!keepGoing()) break;
    }
  }
  p_->restore();
}

// Bitmaps and pattern fills.
std::optional<bool> Player::playBitmaps(quint16 fn, const Record& r) {
  switch (fn) {
    case META_STRETCHDIB: {
      if (!r.hasWords(11)) return false;
      const quint32 rop = r.u32(0);
      const quint16 usage = r.u(2);
      const QRectF src(r.s(6), r.s(5), r.s(4), r.s(3));
      const QRectF dst(r.s(10), r.s(9), r.s(8), r.s(7));
      // Decoded only as large as the budget still takes, and charged while it is drawn.
      const QImage img = decodeDib(r.data(22), r.paramBytes() - 22, usage == 1);
      const Held held = img.isNull() ? nullptr : hold(img.sizeInBytes());
      if (!held) return true;  // an unsound or refused bitmap is left out
      drawImage(img, dst, src, rop);
      return true;
    }
    case META_SETDIBTODEV: {
      if (!r.hasWords(9)) return false;
      const quint16 usage = r.u(0);
      const QRectF dst(r.s(8), r.s(7), r.s(6), r.s(5));
      const QImage img = decodeDib(r.data(18), r.paramBytes() - 18, usage == 1);
      const Held held = img.isNull() ? nullptr : hold(img.sizeInBytes());
      if (held) drawImage(img, dst, QRectF(0, 0, dst.width(), dst.height()), 0x00CC0020);
      return true;
    }
    case META_DIBSTRETCHBLT:
    case META_DIBBITBLT:
    case META_STRETCHBLT:
    case META_BITBLT: return playBlt(fn, r);
    case META_PATBLT: {
      if (!r.hasWords(6)) return false;
      fillByRop(QRectF(r.s(5), r.s(4), r.s(3), r.s(2)), r.u32(0), true);
      return true;
    }
    default: return std::nullopt;
  }
}

bool Player::playBlt(quint16 fn, const Record& r) {
  const bool stretch = fn == META_DIBSTRETCHBLT || fn == META_STRETCHBLT;
  const bool dib = fn == META_DIBSTRETCHBLT || fn == META_DIBBITBLT;
  const int words = stretch ? 10 : 8;  // parameters before the bitmap
  if (!r.hasWords(stretch ? 9 : 7)) return false;
  const quint32 rop = r.u32(0);
  if (r.paramBytes() <= qsizetype(words + 1) * 2) {
    // No bitmap: a pattern fill with the brush (or black, white) over the destination.
    const int b = stretch ? 7 : 5;  // after the operation, a reserved word and the source
    if (!r.hasWords(b + 4)) return false;
    fillByRop(QRectF(r.s(b + 3), r.s(b + 2), r.s(b + 1), r.s(b)), rop, false);
    return true;
  }
  QRectF src, dst;
  if (stretch) {
    src = QRectF(r.s(5), r.s(4), r.s(3), r.s(2));
    dst = QRectF(r.s(9), r.s(8), r.s(7), r.s(6));
  } else {
    src = QRectF(r.s(3), r.s(2), r.s(5), r.s(4));
    dst = QRectF(r.s(7), r.s(6), r.s(5), r.s(4));
  }
  const qsizetype at = qsizetype(words) * 2;
  const QImage img = dib ? decodeDib(r.data(at), r.paramBytes() - at, false) : decodeBitmap16(r, at);
  const Held held = img.isNull() ? nullptr : hold(img.sizeInBytes());
  if (held) drawImage(img, dst, src, rop);
  return true;
}

void Player::fillByRop(const QRectF& dst, quint32 rop, bool invert) {
  if (!p_) {
    noteRect(dst);
    return;
  }
  if (!painting()) return;
  prepare(false, true);
  if (rop == 0x00000042) p_->setBrush(Qt::black);
  if (rop == 0x00FF0062) p_->setBrush(Qt::white);
  if (invert && rop == 0x00550009) p_->setCompositionMode(QPainter::RasterOp_NotDestination);  // DSTINVERT
  QPainterPath pp;
  pp.addRect(dst.normalized());
  fillDevice(transform().map(pp), p_->brush());
}

}  // namespace daxren::wmf
