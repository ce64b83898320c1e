#include "codecs/icodecode.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

#include "codecs/bmpdecode.h"
#include "codecs/codec.h"
#include "codecs/pngdecode.h"

namespace daxren::ico {

namespace {

constexpr uchar kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct Entry {
  qint64 at = 0, bytes = 0;
  bool png = false;
  QSize size;       // by the entry's own header
  dib::Header dib;  // for a bitmap entry
  png::Walk walk;   // for a PNG entry
};

// The first entry and its own header.
Refusal parse(const uchar* d, qint64 n, Entry* e) {
  if (!looksLikeIco(d, n) || n < 6 + 16) return {Failure::CutOff, QStringLiteral("Icon header cut off")};
  const uchar* dir = d + 6;
  const qint64 bytes = qFromLittleEndian<quint32>(dir + 8);
  const qint64 at = qFromLittleEndian<quint32>(dir + 12);
  if (at < 6 + 16 || at >= n) return {Failure::NotAPicture, QStringLiteral("Icon picture missing")};
  e->at = at;
  e->bytes = std::min<qint64>(bytes ? bytes : n - at, n - at);
  const uchar* p = d + at;
  if (e->bytes >= 8 && std::memcmp(p, kPngSignature, 8) == 0) {
    // The signature, then the IHDR chunk: its length, its type, width and height.
    if (e->bytes < 24 || std::memcmp(p + 12, "IHDR", 4) != 0)
      return {Failure::CutOff, QStringLiteral("Icon picture cut off")};
    e->png = true;
    const quint32 w = qFromBigEndian<quint32>(p + 16), h = qFromBigEndian<quint32>(p + 20);
    if (w == 0 || h == 0) return {Failure::NotAPicture, QStringLiteral("Picture has no size")};
    if (w > kMaxSide || h > kMaxSide)
      return {Failure::TooLarge, QStringLiteral("Icon picture too large (%1 x %2)").arg(w).arg(h)};
    e->size = QSize(int(w), int(h));
    // The whole entry's chunks, before anything is inflated: no text is read at all.
    const QByteArrayView bytes(reinterpret_cast<const char*>(p), qsizetype(e->bytes));
    e->walk = png::walk(bytes, kMaxSide);
    switch (e->walk.fault) {
      case png::Fault::None: return {};
      case png::Fault::TextCap: return {Failure::TooLarge, QStringLiteral("Icon picture has too much text")};
      default: return {Failure::NotAPicture, QStringLiteral("Icon picture unsound")};
    }
  }
  dib::Options o;
  o.alpha32 = true;
  o.withMask = true;
  if (Refusal why = dib::parseHeader(p, qsizetype(e->bytes), o, &e->dib); !why.isEmpty()) return why;
  if (e->dib.width > kMaxSide || e->dib.height > kMaxSide)
    return {Failure::TooLarge, QStringLiteral("Icon picture too large (%1 x %2)").arg(e->dib.width).arg(e->dib.height)};
  if (!dib::complete(e->dib, e->bytes - e->dib.bitsAt)) {
    // An icon's mask may be left out; its picture's rows may not.
    dib::Header noMask = e->dib;
    noMask.options.withMask = false;
    if (!dib::complete(noMask, e->bytes - e->dib.bitsAt))
      return {Failure::CutOff, QStringLiteral("Picture is cut off")};
  }
  e->size = QSize(e->dib.width, e->dib.height);
  return {};
}

}  // namespace

bool looksLikeIco(const uchar* d, qint64 n) {
  return n >= 6 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || d[2] == 2) && d[3] == 0 && (d[4] || d[5]);
}

Probe probe(const uchar* d, qint64 n) {
  Probe p;
  Entry e;
  const Refusal refusal = parse(d, n, &e);
  p.error = refusal.reason;
  p.failure = refusal.failure;
  if (p.error.isEmpty()) p.size = e.size;
  if (p.error.isEmpty() && e.png) p.decoderBytes = png::heldBytes(e.walk);
  return p;
}

QImage decode(const uchar* d, qint64 n, QSize target, const raster::Checks& checks) {
  Entry e;
  if (Refusal why = parse(d, n, &e); !why.isEmpty()) throw why.error();
  if (!e.png) {
    raster::RowSink sink(e.size, target);
    dib::decode(e.dib, d + e.at + e.dib.bitsAt, e.bytes - e.dib.bitsAt, sink, checks);
    return sink.take();
  }
  // Our own PNG reader on the entry's bytes alone, then the rows into the sink as a bitmap's.
  const QByteArrayView bytes(reinterpret_cast<const char*>(d + e.at), qsizetype(e.bytes));
  const QImage image = png::decode(bytes, e.walk, [&checks] { checks(); });
  // The header was checked; a picture of another size is not the one checked.
  if (image.isNull()) throw PictureError(Failure::NotAPicture, QStringLiteral("Cannot decode icon picture"));
  if (image.size() != e.size) throw PictureError(Failure::NotAPicture, QStringLiteral("Icon picture unsound"));
  raster::RowSink sink(e.size, target);
  for (int y = 0; y < e.size.height(); ++y) {
    if (y % 64 == 63) checks();
    std::memcpy(sink.row(y), image.constScanLine(y), size_t(e.size.width()) * 4);
    sink.commit(y);
  }
  return sink.take();
}

}  // namespace daxren::ico
