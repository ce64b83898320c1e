#pragma once
// DaxRen's own Windows Metafile reader: parses the headers, reports the natural size and
// plays the records onto a QPainter. Every field is read through bounds-checked
// little-endian reads; a bad record ends playback and keeps what was drawn.
#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <cstdint>

#include "codecs/codec.h"

namespace daxren::wmf {

// Limits that keep a hostile file from costing more than a picture should.
struct Limits {
  std::int64_t maxRecords = 10'000'000;
  // Playback's own processor time (ThreadCpuClock); -1: the file's clock, as a JPEG's: half a
  // second, plus 125 ns a byte of the file and 4 ns a pixel of the picture drawn (a 4 KB
  // polygon drawn at 2,048 x 2,048 gets 0.52 s, a 20 MB drawing at 4,000 x 3,000 3.1 s), at most
  // 3 s. Real drawings play in milliseconds; a file of a few bytes buys little time.
  int maxMillis = -1;
  std::int64_t maxDibPixels = 64LL << 20;  // one embedded bitmap
  // Everything playback holds at once besides the picture it draws into: the object table,
  // the pattern brushes' bitmaps, palettes, fonts' names, the clip region, saved states, the
  // bitmap a record draws and the points of the shape it draws, each charged while anything
  // holds it. 128 MB: room for two scanned pages of 12 megapixels, and small enough that the
  // decodes under way at once (they share one bound of 512 MB, each reserving this and its
  // picture) can hold several metafiles together; the picture drawn into is bounded apart,
  // by maxOutputPixels. What would go past it is refused before it is
  // allocated: the bitmap or shape is left out (a pattern brush's bitmap leaves a grey brush),
  // the object not made; a clip region past it stops playback.
  std::int64_t maxHeldBytes = 128LL << 20;
  int maxOutputSide = 16384;  // rendered picture
  std::int64_t maxOutputPixels = 256LL << 20;
  int maxSaveDepth = 256;
  int maxFontNames = 32;                 // distinct face names asked of the font database
  std::int32_t maxHimetric = 1'000'000;  // 10 m
};

struct Info {
  std::int32_t himetricWidth = 0, himetricHeight = 0;
  QSize pixels;  // the natural size at 96 DPI
  QRectF frame;  // the logical rectangle that fills the picture
  bool placeable = false;
  int unitsPerInch = 1440;
};

// True when the bytes start like a metafile: the placeable key, or a standard header of
// type 1 or 2 with a header size of 9 words.
bool looksLikeWmf(const QByteArray& head);

class Reader {
 public:
  explicit Reader(QByteArray data, Limits limits = {});
  // Parses the headers and finds the natural size; false (with error()) for an unsound file.
  bool open();
  const Info& info() const { return info_; }
  QString error() const { return error_; }
  // What kind of failure it is.
  Failure failure() const { return failure_; }
  // Plays the records into a transparent picture of this size (the natural size when empty).
  // A bad record stops playback; what was drawn until then is kept.
  QImage render(QSize size = {});
  // Whether the last render stopped early, and why ("cancelled" when whoever asked for the
  // decode cancelled it, see codecs::cancelled).
  bool stoppedEarly() const { return stopped_; }
  QString stopReason() const { return stopReason_; }
  // The most bytes the last playback held at once, against Limits::maxHeldBytes.
  std::int64_t peakHeldBytes() const { return peakHeld_; }

 private:
  // The steps of open(), each false with error_ set for an unsound file: the placeable header
  // (when there is one; *at moves past it), the metafile header at at, and the frame and
  // natural size of a file without a placeable header.
  bool openPlaceable(qsizetype* at);
  bool openHeader(qsizetype at);
  bool openFrameOfRecords();

  QByteArray data_;
  Limits limits_;
  Info info_;
  QString error_;
  Failure failure_ = Failure::NotAPicture;
  int recordsAt_ = 0;
  int numObjects_ = 0;
  bool opened_ = false;
  bool stopped_ = false;
  QString stopReason_;
  std::int64_t peakHeld_ = 0;
  friend class Player;
};

}  // namespace daxren::wmf
