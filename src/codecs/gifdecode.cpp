#include "codecs/gifdecode.h"

#include <QRgb>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codecs/codec.h"

namespace daxren::gif {

namespace {

struct Frame {
  QSize screen;
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int transparent = -1;
  std::array<QRgb, 256> colors{};
  int minCodeSize = 0;
  qint64 dataAt = 0;     // the first data sub-block's size byte
  qint64 dataBytes = 0;  // the sub-blocks' data, without their size bytes
};

// Skips sub-blocks from p; the place after their terminator, or -1 when the file ends first.
qint64 skipBlocks(const uchar* d, qint64 n, qint64 p, qint64* bytes = nullptr) {
  while (p < n) {
    const int len = d[p];
    if (len == 0) return p + 1;
    if (bytes) *bytes += len;
    p += 1 + len;
  }
  return -1;
}

void readColors(const uchar* d, qsizetype count, std::array<QRgb, 256>& colors) {
  for (qsizetype i = 0; i < count; ++i) colors[std::size_t(i)] = qRgb(d[3 * i], d[3 * i + 1], d[3 * i + 2]);
}

// Finds the first image: the screen, its colours, the transparent index of the control block
// before it, and where its data lies.
Refusal parse(const uchar* d, qint64 n, Frame* f) {
  if (!looksLikeGif(d, n) || n < 13) return {Failure::CutOff, QStringLiteral("GIF header cut off")};
  f->screen = QSize(qFromLittleEndian<quint16>(d + 6), qFromLittleEndian<quint16>(d + 8));
  qint64 p = 13;
  std::array<QRgb, 256> global{};
  global.fill(qRgb(0, 0, 0));
  if (d[10] & 0x80) {
    const qint64 count = qint64(2) << (d[10] & 7);
    if (p + 3 * count > n) return {Failure::CutOff, QStringLiteral("GIF colour table cut off")};
    readColors(d + p, count, global);
    p += 3 * count;
  }
  while (p < n) {
    const uchar kind = d[p];
    if (kind == 0x21) {  // an extension
      if (p + 2 > n) break;
      if (d[p + 1] == 0xF9 && p + 8 <= n && d[p + 2] == 4) f->transparent = (d[p + 3] & 1) ? d[p + 6] : -1;
      p = skipBlocks(d, n, p + 2);
      if (p < 0) break;
    } else if (kind == 0x2C) {  // the first image
      if (p + 10 > n) break;
      f->left = qFromLittleEndian<quint16>(d + p + 1);
      f->top = qFromLittleEndian<quint16>(d + p + 3);
      f->width = qFromLittleEndian<quint16>(d + p + 5);
      f->height = qFromLittleEndian<quint16>(d + p + 7);
      const uchar flags = d[p + 9];
      f->interlaced = flags & 0x40;
      p += 10;
      f->colors = global;
      if (flags & 0x80) {
        const qint64 count = qint64(2) << (flags & 7);
        if (p + 3 * count > n) break;
        f->colors.fill(qRgb(0, 0, 0));
        readColors(d + p, count, f->colors);
        p += 3 * count;
      }
      if (p >= n) break;
      f->minCodeSize = d[p];
      if (f->minCodeSize < 1 || f->minCodeSize > 11) return {Failure::NotAPicture, QStringLiteral("GIF data unsound")};
      f->dataAt = p + 1;
      if (skipBlocks(d, n, f->dataAt, &f->dataBytes) < 0) break;
      if (f->width == 0 || f->height == 0) return {Failure::NotAPicture, QStringLiteral("Picture has no size")};
      // A screen too small for its image grows to hold it, as viewers show such files.
      f->screen = f->screen.expandedTo(QSize(f->left + f->width, f->top + f->height));
      return {};
    } else {
      return {Failure::NotAPicture,
              kind == 0x3B ? QStringLiteral("GIF holds no picture") : QStringLiteral("GIF data unsound")};
    }
  }
  return {Failure::CutOff, QStringLiteral("Picture is cut off")};
}

// The LZW data of the image, read from its sub-blocks a code at a time.
class Codes {
 public:
  Codes(const uchar* d, qint64 n, qint64 at) : d_(d), n_(n), p_(at) {}
  // The next code of `width` bits; -1 when the data ends.
  int next(int width) {
    while (bits_ < width) {
      if (left_ == 0) {
        if (p_ >= n_ || d_[p_] == 0) return -1;
        left_ = d_[p_++];
        if (p_ + left_ > n_) left_ = int(n_ - p_);
        if (left_ <= 0) return -1;
      }
      acc_ |= quint32(d_[p_++]) << bits_;
      bits_ += 8;
      --left_;
    }
    const int code = int(acc_ & ((1u << width) - 1));
    acc_ >>= width;
    bits_ -= width;
    return code;
  }

 private:
  const uchar* d_;
  qint64 n_, p_;
  int left_ = 0;
  quint32 acc_ = 0;
  int bits_ = 0;
};

// The frame's rows in the order they are stored (every row, or the four passes of an
// interlaced image), each handed over whole with its place in the frame.
class Rows {
 public:
  Rows(int height, bool interlaced) : height_(height), interlaced_(interlaced) {}
  // The frame row the next stored row belongs to; -1 after the last.
  int next() {
    if (!interlaced_) return row_ < height_ ? row_++ : -1;
    static constexpr int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    while (pass_ < 4) {
      const int y = start[pass_] + step[pass_] * index_;
      if (y < height_) {
        ++index_;
        return y;
      }
      ++pass_;
      index_ = 0;
    }
    return -1;
  }

 private:
  int height_;
  bool interlaced_;
  int row_ = 0, pass_ = 0, index_ = 0;
};

}  // namespace

bool looksLikeGif(const uchar* d, qint64 n) {
  return n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0);
}

Probe probe(const uchar* d, qint64 n) {
  Probe p;
  Frame f;
  const Refusal refusal = parse(d, n, &f);
  p.error = refusal.reason;
  p.failure = refusal.failure;
  if (!p.error.isEmpty()) return p;
  p.size = f.screen;
  p.justified = f.dataBytes * kPixelsPerByte;
  return p;
}

QImage decode(const uchar* d, qint64 n, QSize target, const raster::Checks& checks) {
  Frame f;
  if (Refusal e = parse(d, n, &f); !e.isEmpty()) throw e.error();
  raster::RowSink sink(f.screen, target);
  std::vector<uchar> indices;
  try {
    indices.resize(std::size_t(f.width));
  } catch (const std::bad_alloc&) {
    throw PictureError(Failure::Memory, QStringLiteral("Out of memory"));
  }
  std::array<QRgb, 256> colors = f.colors;
  for (QRgb& c : colors) c |= 0xFF000000u;
  if (f.transparent >= 0) colors[std::size_t(f.transparent)] = 0;

  // The LZW table as prefix and suffix; a string is written backwards from its last code.
  constexpr int kMaxCodes = 4096;
  std::array<quint16, kMaxCodes> prefix{};
  std::array<uchar, kMaxCodes> suffix{};
  std::array<uchar, kMaxCodes + 1> stack{};
  const int clear = 1 << f.minCodeSize, end = clear + 1;
  int width = f.minCodeSize + 1, nextCode = end + 1, old = -1;
  uchar first = 0;
  for (int i = 0; i < clear; ++i) suffix[std::size_t(i)] = uchar(i);

  Codes codes(d, n, f.dataAt);
  Rows rows(f.height, f.interlaced);
  int x = 0, y = rows.next();
  auto put = [&](uchar index) {
    if (y < 0) return;
    indices[std::size_t(x)] = index;
    if (++x < f.width) return;
    checks();
    QRgb* o = sink.row(f.top + y) + f.left;
    for (int i = 0; i < f.width; ++i) o[i] = colors[indices[std::size_t(i)]];
    sink.commit(f.top + y);
    x = 0;
    y = rows.next();
  };
  while (y >= 0) {
    const int code = codes.next(width);
    if (code < 0 || code == end) break;  // data short of the picture: the rest stays transparent
    if (code == clear) {
      width = f.minCodeSize + 1;
      nextCode = end + 1;
      old = -1;
      continue;
    }
    int sp = 0, c = code;
    if (old < 0) {
      if (code >= clear) break;  // unsound: no string to go on from
      first = uchar(code);
      put(first);
      old = code;
      continue;
    }
    if (code >= nextCode) {
      if (code > nextCode) break;  // unsound
      stack[std::size_t(sp++)] = first;
      c = old;
    }
    while (c >= clear && sp < kMaxCodes) {
      stack[std::size_t(sp++)] = suffix[std::size_t(c)];
      c = prefix[std::size_t(c)];
    }
    first = uchar(c);
    stack[std::size_t(sp++)] = first;
    while (sp > 0) put(stack[std::size_t(--sp)]);
    if (nextCode < kMaxCodes) {
      prefix[std::size_t(nextCode)] = quint16(old);
      suffix[std::size_t(nextCode)] = first;
      ++nextCode;
      if (nextCode == (1 << width) && width < 12) ++width;
    }
    old = code;
  }
  return sink.take();
}

}  // namespace daxren::gif
