#pragma once
// What the raster decoders (BMP, GIF, icons) share: where their rows go, the checks a decode
// makes between rows, and the one memory rule every format's header is held to.
#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <vector>

#include "codecs/fileclock.h"

namespace daxren::raster {

// The memory rule. A picture of up to 256 MB of pixels (64 megapixels at 4 bytes) may be
// decoded from any file; a larger one only when the file's own bytes could hold that many
// pixels at the format's real maximum ratio (see pixelsPerByte in each decoder). A header
// of a few bytes may declare any size; memory and time follow the size, not the bytes.
constexpr qint64 kFreeBytes = qint64(256) << 20;
// Whether a picture of this many pixels may be decoded from `justified` pixels' worth of data.
inline bool plausible(qint64 pixels, qint64 justified) { return pixels * 4 <= kFreeBytes || pixels <= justified; }

// The checks a decode makes between rows: whoever asked for it still wants it, and the file's
// clock (codecs::FileClock::forFile: half a second plus a little per byte and per pixel,
// counting the thread's own work) has not run out. Throws PictureError.
class Checks {
 public:
  Checks(qint64 fileBytes, qint64 pixels);
  // On a clock of the caller's (a metafile's bitmap, on its playback's clock).
  explicit Checks(const codecs::FileClock& clock) : clock_(clock) {}
  void operator()() const;

 private:
  codecs::FileClock clock_;
};

// Rows of a picture of size `source`, given in any order, made into a picture of size
// `target`: the rows themselves when the target is the source's size (or invalid), else an
// average over each target pixel's area, so that a thumbnail never holds the whole picture.
// Pixels are straight ARGB; a pixel never given is transparent. The result is RGB32 when
// every pixel is opaque, else ARGB32 (full size) or ARGB32_Premultiplied (scaled).
class RowSink {
 public:
  RowSink(QSize source, QSize target);
  // What a sink of these sizes holds, for the memory bound.
  static qint64 heldBytes(QSize source, QSize target);
  // The buffer for source row y (0 at the top), source width pixels, zeroed; then commit(y).
  QRgb* row(int y);
  void commit(int y);
  QImage take();

 private:
  QSize source_, target_;
  bool scaled_ = false;
  QImage full_;
  int committed_ = 0;
  bool transparent_ = false;
  std::vector<QRgb> scratch_;
  std::vector<int> tx_;                 // target column of each source column
  std::vector<int> ty_;                 // target row of each source row
  std::vector<std::uint32_t> nx_, ny_;  // source columns and rows in each target column and row
  std::vector<std::uint64_t> sum_;      // premultiplied r, g, b and alpha per target pixel
};

}  // namespace daxren::raster
