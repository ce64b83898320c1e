/*
 * Collects a decoder's rows into a picture, at full size or averaged down as they come, and ends a
 * decode that is cancelled or out of time. For each source row the decoder fills the buffer from
 * row(), then calls commit() once; take() comes last. When scaled, commit() adds the one reused
 * scratch row into sums per target pixel, which take() divides.
 */
#include "codecs/rasterdecode.h"

#include <algorithm>
#include <new>

#include "codecs/codec.h"
#include "codecs/decodecontrol.h"

namespace daxren::raster {

Checks::Checks(qint64 fileBytes, qint64 pixels) : clock_(codecs::FileClock::forFile(fileBytes, pixels)) {}

void Checks::operator()() const {
  if (codecs::cancelled()) throw PictureError(Failure::Cancelled, QStringLiteral("Decode cancelled"));
  if (clock_.expired()) throw PictureError(Failure::TooLong, QStringLiteral("Picture takes too long to decode"));
}

namespace {
// For each of n source places, the target place it falls in (of m), and how many fall in each.
void spread(int n, int m, std::vector<int>& to, std::vector<std::uint32_t>& count) {
  to.resize(std::size_t(n));
  count.assign(std::size_t(m), 0);
  for (int i = 0; i < n; ++i) {
    // Widened because i * m can pass the range of int. For n = 5 and m = 2 the places are 0, 0, 0,
    // 1, 1 and the counts 3 and 2.
    const int t = int(qint64(i) * m / n);
    to[std::size_t(i)] = t;
    ++count[std::size_t(t)];
  }
}
}  // namespace

RowSink::RowSink(QSize source, QSize target) : source_(source), target_(target) {
  if (!target_.isValid() || target_ == source_) target_ = source_;
  scaled_ = target_ != source_;
  if (!scaled_) {
    full_ = QImage(source_, QImage::Format_ARGB32);
    if (full_.isNull()) throw PictureError(Failure::Memory, QStringLiteral("Out of memory"));
    // A new QImage's memory is uninitialised; rows never given must read as transparent.
    full_.fill(Qt::transparent);
    return;
  }
  try {
    scratch_.resize(std::size_t(source_.width()));
    spread(source_.width(), target_.width(), tx_, nx_);
    spread(source_.height(), target_.height(), ty_, ny_);
    sum_.assign(std::size_t(target_.width()) * std::size_t(target_.height()) * 4, 0);
  } catch (const std::bad_alloc&) {
    throw PictureError(Failure::Memory, QStringLiteral("Out of memory"));
  }
}

qint64 RowSink::heldBytes(QSize source, QSize target) {
  if (!target.isValid() || target == source) return qint64(source.width()) * source.height() * 4;
  // Four 64-bit sums a target pixel; a scratch pixel, tx_ and nx_ a source column; ty_ and ny_ a
  // source row, the counts reckoned at source length.
  return qint64(target.width()) * target.height() * 32 + qint64(source.width()) * 12 + qint64(source.height()) * 8;
}

QRgb* RowSink::row(int y) {
  if (!scaled_) return reinterpret_cast<QRgb*>(full_.scanLine(y));
  // Otherwise pixels the decoder skips would keep the previous row's colours.
  std::fill(scratch_.begin(), scratch_.end(), QRgb(0));
  return scratch_.data();
}

void RowSink::commit(int y) {
  ++committed_;
  const int w = source_.width();
  if (!scaled_) {
    const QRgb* p = reinterpret_cast<const QRgb*>(full_.constScanLine(y));
    QRgb all = 0xFF000000u;
    // The top byte stays 0xFF only if every alpha is 0xFF.
    for (int x = 0; x < w; ++x) all &= p[x];
    if ((all >> 24) != 0xFF) transparent_ = true;
    return;
  }
  std::uint64_t* out = sum_.data() + std::size_t(ty_[std::size_t(y)]) * std::size_t(target_.width()) * 4;
  const QRgb* p = scratch_.data();
  for (int x = 0; x < w; ++x) {
    const QRgb c = p[x];
    const std::uint32_t a = qAlpha(c);
    if (a != 255) transparent_ = true;
    std::uint64_t* s = out + std::size_t(tx_[std::size_t(x)]) * 4;
    // Weighted by alpha, so a transparent pixel's hidden colour adds nothing.
    s[0] += std::uint64_t(qRed(c)) * a;
    s[1] += std::uint64_t(qGreen(c)) * a;
    s[2] += std::uint64_t(qBlue(c)) * a;
    s[3] += a;
  }
}

QImage RowSink::take() {
  if (committed_ < source_.height()) transparent_ = true;  // rows never given are transparent
  if (!scaled_) {
    if (!transparent_) full_.reinterpretAsFormat(QImage::Format_RGB32);
    return std::move(full_);
  }
  QImage out(target_, transparent_ ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (out.isNull()) throw PictureError(Failure::Memory, QStringLiteral("Out of memory"));
  for (int y = 0; y < target_.height(); ++y) {
    QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(y));
    const std::uint64_t* s = sum_.data() + std::size_t(y) * std::size_t(target_.width()) * 4;
    for (int x = 0; x < target_.width(); ++x, s += 4) {
      // Each target pixel averages the same number of source pixels, given or not.
      const std::uint64_t n = std::uint64_t(nx_[std::size_t(x)]) * ny_[std::size_t(y)];
      // Dividing by n * 255 leaves premultiplied colour, rounded to nearest. One opaque pixel of
      // red 255 and one transparent give (65025 + 255) / 510 = 128, with alpha (255 + 1) / 2 =
      // 128.
      const std::uint64_t half = n * 255 / 2;
      o[x] = qRgba(int((s[0] + half) / (n * 255)), int((s[1] + half) / (n * 255)), int((s[2] + half) / (n * 255)),
                   int((s[3] + n / 2) / n));
    }
  }
  return out;
}

}  // namespace daxren::raster
