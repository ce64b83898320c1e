#include "codecs/bmpdecode.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>

#include "codecs/codec.h"

namespace daxren::dib {

namespace {

quint16 u16(const uchar* p) { return qFromLittleEndian<quint16>(p); }
quint32 u32(const uchar* p) { return qFromLittleEndian<quint32>(p); }
qint32 s32(const uchar* p) { return qFromLittleEndian<qint32>(p); }

// A bit field's value as 8 bits. A colour's bits are moved to the top as the system's own
// bitmap code does (a 5-bit 31 is 248: a 5-5-5 white is the 248 grey that code draws). Alpha is
// spread over the whole range instead (a 1-bit 1 is 255, a 2-bit 3 is 255): moved to the top, an
// opaque pixel would be drawn half or a quarter transparent. A metafile's colours are scaled, the
// field's largest value to 255, whatever its width (Options::fullRangeColours).
class Channel {
 public:
  enum class Range { Top, Alpha, Scaled };
  explicit Channel(quint32 mask, Range range = Range::Top)
      : mask_(mask),
        shift_(mask ? std::countr_zero(mask) : 0),
        bits_(mask ? int(std::bit_width(mask >> shift_)) : 0),
        largest_(mask >> shift_),
        range_(range) {}
  int operator()(quint32 px) const {
    const quint32 v = (px & mask_) >> shift_;
    if (range_ == Range::Scaled) return largest_ ? int((quint64(v) * 255 + largest_ / 2) / largest_) : 0;
    if (bits_ > 8) return int(v >> (bits_ - 8));
    if (range_ == Range::Alpha) {
      const quint32 top = (1U << bits_) - 1;
      return int((v * 255 + top / 2) / top);
    }
    return int(v << (8 - bits_));
  }

 private:
  quint32 mask_;
  int shift_;
  int bits_;
  quint32 largest_;
  Range range_;
};

}  // namespace

namespace {

// parseHeader's steps. The channel masks, after the header or inside it; off moves past any
// read after it.
Refusal readMasks(const uchar* d, qsizetype n, quint32 hs, const Options& options, Header* h, qsizetype* off) {
  const int bpp = h->bpp;
  const quint32 comp = h->compression;
  if (comp == 3 || comp == 6) {
    const qsizetype count = comp == 6 ? 4 : 3;
    if (hs >= 52) {
      for (qsizetype i = 0; i < count && 40 + 4 * i + 4 <= qsizetype(hs); ++i) h->masks[i] = u32(d + 40 + 4 * i);
      if (hs >= 56) h->masks[3] = u32(d + 52);
    } else {
      if (*off + 4 * count > n) return {Failure::CutOff, QStringLiteral("Bitmap header cut off")};
      for (qsizetype i = 0; i < count; ++i) h->masks[i] = u32(d + *off + 4 * i);
      *off += 4 * count;
    }
    h->alpha = h->masks[3] != 0;
  } else if (bpp == 16) {
    h->masks[0] = 0x7C00;
    h->masks[1] = 0x03E0;
    h->masks[2] = 0x001F;
  } else if (bpp == 32) {
    h->masks[0] = 0xFF0000;
    h->masks[1] = 0xFF00;
    h->masks[2] = 0xFF;
    if (options.alpha32) {
      h->masks[3] = 0xFF000000u;
      h->alpha = true;
    }
  }
  return {};
}

// The palette of a picture of 8 bits or fewer a pixel: three bytes an entry after the oldest
// header, four after the others.
Refusal readPalette(const uchar* d, qsizetype n, bool os2, bool core, quint32 clrUsed, Header* h, qsizetype* off) {
  qint64 entries = std::min<qint64>(clrUsed ? qint64(clrUsed) : qint64(1) << h->bpp, 256);
  const bool indices = h->options.paletteIndices;
  const int entry = indices ? 2 : core ? 3 : 4;
  // An OS/2 palette ends where the pixels start; entries past it are black.
  if (os2 && !clrUsed && h->options.pixelsAt > *off)
    entries = std::clamp<qint64>((h->options.pixelsAt - *off) / entry, 1, entries);
  if (*off + entries * entry > n) return {Failure::CutOff, QStringLiteral("Bitmap palette cut off")};
  h->palette.assign(256, qRgb(0, 0, 0));
  const std::vector<QRgb>* selected = h->options.selected;
  for (qint64 i = 0; i < entries; ++i) {
    const uchar* e = d + *off + i * entry;
    if (!indices) {
      h->palette[std::size_t(i)] = qRgb(e[2], e[1], e[0]);
      continue;
    }
    const quint16 at = u16(e);
    h->palette[std::size_t(i)] =
        selected && at < selected->size() ? (*selected)[at] : qRgb(at & 0xFF, at & 0xFF, at & 0xFF);
  }
  *off += qsizetype(entries * entry);
  return {};
}

}  // namespace

Refusal parseHeader(const uchar* d, qsizetype n, const Options& options, Header* h) {
  *h = Header{};
  h->options = options;
  if (n < 12) return {Failure::CutOff, QStringLiteral("Bitmap header cut off")};
  const quint32 hs = u32(d);
  qint64 w = 0, ht = 0;
  int planes = 1;
  bool core = false, os2 = false;
  quint32 clrUsed = 0;
  if (hs == 12) {
    core = os2 = true;
    w = u16(d + 4);
    ht = qint16(u16(d + 6));
    planes = u16(d + 8);
    h->bpp = u16(d + 10);
  } else if (hs >= 16 && hs < 40) {
    // OS/2's second header, cut short: the fields it holds are those of the header below.
    if (qsizetype(hs) > n) return {Failure::CutOff, QStringLiteral("Bitmap header cut off")};
    os2 = true;
    w = s32(d + 4);
    ht = s32(d + 8);
    planes = u16(d + 12);
    h->bpp = u16(d + 14);
    h->compression = hs >= 20 ? u32(d + 16) : 0;
    clrUsed = hs >= 36 ? u32(d + 32) : 0;
  } else if (hs >= 40 && hs <= 1024) {
    if (n < 40 || qsizetype(hs) > n) return {Failure::CutOff, QStringLiteral("Bitmap header cut off")};
    w = s32(d + 4);
    ht = s32(d + 8);
    planes = u16(d + 12);
    h->bpp = u16(d + 14);
    h->compression = u32(d + 16);
    clrUsed = u32(d + 32);
  } else {
    return {Failure::NotAPicture, QStringLiteral("Unknown bitmap header")};
  }
  if (planes != 1) return {Failure::NotAPicture, QStringLiteral("Unknown bitmap header")};
  h->topDown = ht < 0;
  ht = ht < 0 ? -ht : ht;
  if (options.withMask) ht /= 2;
  if (w <= 0 || ht <= 0 || w > 0x7FFFFFF || ht > 0x7FFFFFF)
    return {Failure::NotAPicture, QStringLiteral("Picture has no size")};
  if (w * ht > qint64(codecs::kAllocationLimitMiB) * 1024 * 1024 / 4)
    return {Failure::TooLarge, QStringLiteral("Picture too large (%1 x %2)").arg(w).arg(ht)};
  h->width = int(w);
  h->height = int(ht);
  const int bpp = h->bpp;
  const quint32 comp = h->compression;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return {Failure::NotAPicture, QStringLiteral("Unsupported bitmap depth %1").arg(bpp)};
  const bool ok = comp == 0 || (comp == 1 && bpp == 8) || (comp == 2 && bpp == 4) ||
                  ((comp == 3 || comp == 6) && (bpp == 16 || bpp == 32));
  if (!ok) return {Failure::NotAPicture, QStringLiteral("Unsupported bitmap compression %1").arg(comp)};
  if (h->runLength() && h->topDown)
    return {Failure::NotAPicture, QStringLiteral("Unsupported bitmap compression %1").arg(comp)};

  qsizetype off = qsizetype(hs);
  if (Refusal e = readMasks(d, n, hs, options, h, &off); !e.isEmpty()) return e;
  if (bpp <= 8)
    if (Refusal e = readPalette(d, n, os2, core, clrUsed, h, &off); !e.isEmpty()) return e;
  h->bitsAt = off;
  return {};
}

QString deviceBitmap(int width, int height, int bpp, qint64 rowBytes, Header* h) {
  *h = Header{};
  if (width <= 0 || height <= 0 || rowBytes <= 0) return QStringLiteral("Picture has no size");
  if (bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32) return QStringLiteral("Unsupported bitmap depth %1").arg(bpp);
  if (rowBytes * 8 < qint64(width) * bpp) return QStringLiteral("Bitmap rows cut off");
  h->width = width;
  h->height = height;
  h->topDown = true;
  h->bpp = bpp;
  h->rowBytes = rowBytes;
  if (bpp == 32) {
    h->masks[0] = 0xFF0000;
    h->masks[1] = 0xFF00;
    h->masks[2] = 0xFF;
  } else if (bpp <= 8) {
    h->palette.resize(256);
    for (int i = 0; i < 256; ++i) h->palette[std::size_t(i)] = qRgb(i, i, i);
    if (bpp == 1) h->palette[1] = qRgb(255, 255, 255);
  }
  return {};
}

bool complete(const Header& h, qint64 bytes) {
  if (h.runLength()) return true;
  const qint64 need = h.stride() * h.height + (h.options.withMask ? h.maskStride() * h.height : 0);
  return bytes >= need;
}

qint64 justifiedPixels(const Header& h, qint64 bytes) {
  if (h.runLength()) return bytes * 128;
  return h.stride() > 0 && bytes >= h.stride() * h.height ? qint64(h.width) * h.height : 0;
}

namespace {

// Plain rows, each converted into the sink's row; an icon's mask makes its pixels transparent.
void decodeRows(const Header& h, const uchar* bits, qint64 n, raster::RowSink& sink, const raster::Checks& checks) {
  const qint64 stride = h.stride();
  const qint64 rows = std::min<qint64>(h.height, stride > 0 ? n / stride : 0);
  const int w = h.width;
  const Channel::Range colours = h.options.fullRangeColours ? Channel::Range::Scaled : Channel::Range::Top;
  const Channel r(h.masks[0], colours), g(h.masks[1], colours), b(h.masks[2], colours),
      a(h.masks[3], Channel::Range::Alpha);
  // An icon whose 32-bit pixels are all transparent was made before alpha: its mask decides.
  bool useAlpha = h.alpha;
  if (useAlpha && h.options.alpha32 && h.bpp == 32 && h.compression == 0) {
    useAlpha = false;
    for (qint64 i = 3; i < rows * stride && !useAlpha; i += 4) useAlpha = bits[i] != 0;
  }
  const qint64 maskStride = h.maskStride();
  const uchar* mask =
      h.options.withMask && n >= stride * h.height + maskStride * h.height ? bits + stride * h.height : nullptr;
  for (qint64 y = 0; y < rows; ++y) {
    checks();
    const int to = int(h.topDown ? y : h.height - 1 - y);
    const uchar* s = bits + y * stride;
    QRgb* o = sink.row(to);
    switch (h.bpp) {
      case 1:
        for (int x = 0; x < w; ++x) o[x] = h.palette[(s[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      case 4:
        for (int x = 0; x < w; ++x) o[x] = h.palette[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F];
        break;
      case 8:
        for (int x = 0; x < w; ++x) o[x] = h.palette[s[x]];
        break;
      case 24:
        for (int x = 0; x < w; ++x, s += 3) o[x] = qRgb(s[2], s[1], s[0]);
        break;
      case 16:
        for (int x = 0; x < w; ++x) {
          const quint32 v = u16(s + 2 * qsizetype(x));
          o[x] = qRgba(r(v), g(v), b(v), useAlpha ? a(v) : 255);
        }
        break;
      case 32:
        for (int x = 0; x < w; ++x) {
          const quint32 v = u32(s + 4 * qsizetype(x));
          o[x] = qRgba(r(v), g(v), b(v), useAlpha ? a(v) : 255);
        }
        break;
      default: break;
    }
    if (mask && !useAlpha) {
      const uchar* m = mask + y * maskStride;
      for (int x = 0; x < w; ++x)
        if ((m[x >> 3] >> (7 - (x & 7))) & 1) o[x] = 0;
    }
    sink.commit(to);
  }
}

// Run-length data, bottom row first. Pixels it skips (the delta and end escapes) stay
// transparent, and skipped rows cost nothing; or they take Options::skipped, and then every
// row is given.
void decodeRunLength(const Header& h, const uchar* d, qint64 n, raster::RowSink& sink, const raster::Checks& checks) {
  const bool rle8 = h.compression == 1;
  const qint64 w = h.width;
  const QRgb skipped = h.options.skipped;
  qint64 x = 0, y = 0;  // y counts from the bottom row
  qint64 next = 0;      // with a colour for skipped pixels, every row below this one is given
  QRgb* row = nullptr;
  // Rows up to `to` that no pixel reached, in the colour of skipped pixels.
  auto skipTo = [&](qint64 to) {
    for (; skipped && next < to; ++next) {
      checks();
      const int at = int(h.height - 1 - next);
      QRgb* r = sink.row(at);
      std::fill(r, r + w, skipped);
      sink.commit(at);
    }
  };
  auto flush = [&] {
    if (row) sink.commit(int(h.height - 1 - y));
    row = nullptr;
  };
  auto put = [&](int index) {
    if (x < w && y < h.height) {
      if (!row) {
        skipTo(y);
        checks();
        row = sink.row(int(h.height - 1 - y));
        if (skipped) std::fill(row, row + w, skipped);
        next = y + 1;
      }
      row[x] = h.palette[std::size_t(index)];
    }
    ++x;
  };
  qint64 p = 0;
  while (p + 1 < n && y < h.height) {
    const int count = d[p], val = d[p + 1];
    p += 2;
    if (count > 0) {
      // A run past the row's end writes nothing more: stop it there instead of counting on.
      const int shown = int(std::min<qint64>(count, std::max<qint64>(w - x, 0)));
      for (int i = 0; i < shown; ++i) put(rle8 ? val : ((i & 1) ? (val & 0x0F) : (val >> 4)));
      x += count - shown;
    } else if (val == 0) {  // end of line
      flush();
      x = 0;
      ++y;
    } else if (val == 1) {  // end of bitmap
      break;
    } else if (val == 2) {  // delta
      if (p + 1 >= n) break;
      const int dx = d[p], dy = d[p + 1];
      p += 2;
      if (dy > 0) flush();
      x += dx;
      y += dy;
    } else {  // absolute run
      const qint64 bytes = rle8 ? val : (val + 1) / 2;
      if (p + bytes > n) break;
      for (int i = 0; i < val; ++i) put(rle8 ? d[p + i] : ((i & 1) ? (d[p + i / 2] & 0x0F) : (d[p + i / 2] >> 4)));
      p += (bytes + 1) & ~qint64(1);  // runs are word aligned
    }
  }
  flush();
  skipTo(h.height);
}

}  // namespace

void decode(const Header& h, const uchar* bits, qint64 n, raster::RowSink& sink, const raster::Checks& checks) {
  if (h.runLength())
    decodeRunLength(h, bits, n, sink, checks);
  else
    decodeRows(h, bits, n, sink, checks);
}

}  // namespace daxren::dib

namespace daxren::bmp {

namespace {
constexpr qint64 kFileHeader = 14;

// The header, and where the pixels start: where the file header says, when that is a place
// in the file past the header, else right after the header and palette.
Refusal parse(const uchar* d, qint64 n, dib::Header* h, qint64* bitsAt) {
  if (!looksLikeBmp(d, n) || n < kFileHeader + 12) return {Failure::CutOff, QStringLiteral("Bitmap header cut off")};
  const qint64 declared = qFromLittleEndian<quint32>(d + 10);
  dib::Options options;
  options.pixelsAt = declared > kFileHeader ? declared - kFileHeader : 0;
  if (Refusal e = dib::parseHeader(d + kFileHeader, qsizetype(n - kFileHeader), options, h); !e.isEmpty()) return e;
  const qint64 after = kFileHeader + h->bitsAt;
  *bitsAt = declared >= after && declared < n ? declared : after;
  return {};
}
}  // namespace

bool looksLikeBmp(const uchar* d, qint64 n) { return n >= 2 && d[0] == 'B' && d[1] == 'M'; }

Probe probe(const uchar* d, qint64 n) {
  Probe p;
  dib::Header h;
  qint64 bitsAt = 0;
  const Refusal refusal = parse(d, n, &h, &bitsAt);
  p.error = refusal.reason;
  p.failure = refusal.failure;
  if (!p.error.isEmpty()) return p;
  p.size = QSize(h.width, h.height);
  p.complete = dib::complete(h, n - bitsAt);
  p.justified = dib::justifiedPixels(h, n - bitsAt);
  return p;
}

QImage decode(const uchar* d, qint64 n, QSize target, const raster::Checks& checks) {
  dib::Header h;
  qint64 bitsAt = 0;
  if (Refusal e = parse(d, n, &h, &bitsAt); !e.isEmpty()) throw e.error();
  raster::RowSink sink(QSize(h.width, h.height), target);
  dib::decode(h, d + bitsAt, n - bitsAt, sink, checks);
  return sink.take();
}

ColourSpace colourSpace(const uchar* d, qint64 n) {
  ColourSpace c;
  if (!looksLikeBmp(d, n) || n < kFileHeader + 108) return c;
  const uchar* h = d + kFileHeader;
  const quint32 hs = qFromLittleEndian<quint32>(h);
  if (hs < 108 || hs > 1024 || kFileHeader + qint64(hs) > n) return c;
  constexpr quint32 kCalibrated = 0, kEmbedded = 0x4D424544;  // LCS_CALIBRATED_RGB, 'MBED'
  const quint32 type = qFromLittleEndian<quint32>(h + 56);
  if (type == kEmbedded && hs >= 124) {
    // Its place is counted from the header's start.
    const qint64 at = kFileHeader + qint64(qFromLittleEndian<quint32>(h + 112));
    const qint64 size = qFromLittleEndian<quint32>(h + 116);
    if (size > 0 && at >= kFileHeader + qint64(hs) && at + size <= n)
      c.profile = QByteArray(reinterpret_cast<const char*>(d + at), qsizetype(size));
  } else if (type == kCalibrated) {
    // Ends in 2.30 fixed point, curves in 16.16; all zero, as many writers leave them, is no space.
    bool any = false;
    for (qsizetype i = 0; i < 9; ++i) {
      c.primaries[i] = qFromLittleEndian<qint32>(h + 60 + 4 * i) / double(1 << 30);
      any = any || c.primaries[i] != 0;
    }
    for (qsizetype i = 0; i < 3; ++i) c.gamma[i] = qFromLittleEndian<quint32>(h + 96 + 4 * i) / 65536.0;
    c.calibrated = any && c.gamma[0] > 0 && c.gamma[1] > 0 && c.gamma[2] > 0;
  }
  return c;
}

}  // namespace daxren::bmp
