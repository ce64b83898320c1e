#pragma once
// The metafile reader's own (not part of wmfreader.h): the player of the records, what it holds
// on the file's behalf, and its objects and device context. The player's parts are in the files
// of their record groups: wmfplayer.cpp (the record loop, state, objects and selection),
// wmfshapes.cpp (lines, boxes, arcs and polygons, filled and stroked within bounds), wmftext.cpp
// and wmfbitmaps.cpp (bitmaps and raster operations).
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>
#include <QSet>
#include <QString>
#include <QTransform>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "codecs/bmpdecode.h"
#include "codecs/fileclock.h"
#include "metafile/wmfreader.h"
#include "metafile/wmfrecords.h"

namespace daxren::wmf {

// ---- what playback holds ----

// The bytes playback holds on the file's behalf, against Limits::maxHeldBytes.
class Budget {
 public:
  explicit Budget(std::int64_t limit) : limit_(std::max<std::int64_t>(0, limit)) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;
  ~Budget() = default;
  bool take(std::int64_t bytes) {
    if (bytes < 0 || bytes > limit_ - held_) return false;
    held_ += bytes;
    peak_ = std::max(peak_, held_);
    return true;
  }
  void give(std::int64_t bytes) { held_ -= bytes; }
  std::int64_t available() const { return limit_ - held_; }
  std::int64_t peak() const { return peak_; }

 private:
  std::int64_t limit_, held_ = 0, peak_ = 0;
};

// One charge on the budget, given back when the last copy of what it pays for is gone: an
// object lives on in the device context that selected it and in every state saved since.
class Charge {
 public:
  Charge(Budget& budget, std::int64_t bytes) : budget_(budget), bytes_(bytes) {}
  ~Charge() { budget_.give(bytes_); }
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;

 private:
  Budget& budget_;
  std::int64_t bytes_;
};
using Held = std::shared_ptr<const Charge>;

// The bytes a point of a shape costs while its record plays: the logical and the device path
// (an element each), and the flattened, clipped polygons of drawing in strips (one level for
// each halving of the strips, at most 15).
constexpr std::int64_t kPathBytesPerPoint = 2 * 24 + 16 * 16;
// A clip region of more rectangles is refused: each operation on it costs its rectangles.
constexpr int kMaxClipRects = 1 << 16;

// A band of rows drawn at once covers at most this many pixels: a fill's strips, a bitmap's.
constexpr double kStripPixels = 16 << 20;

// ---- objects and the device context ----

struct PenObj {
  int style = 0;  // PS_*
  double width = 0;
  QColor color = Qt::black;
};
struct BrushObj {
  int style = 0;  // BS_SOLID 0, BS_NULL 1, BS_HATCHED 2, pattern 3/5
  QColor color = Qt::white;
  int hatch = 0;
  QImage pattern;
  Held held;  // the pattern's pixels
};
struct FontObj {
  int height = 0, width = 0, escapement = 0, weight = 400;
  bool italic = false, underline = false, strikeOut = false;
  int charset = 0;
  QString face;
  Held held;  // the face name
};
struct PaletteObj {
  std::shared_ptr<const std::vector<QRgb>> colors;  // shared by the states that select it
  Held held;
};
struct RegionObj {};
using Object = std::variant<std::monostate, PenObj, BrushObj, FontObj, PaletteObj, RegionObj>;

struct DC {
  PenObj pen;
  BrushObj brush;
  FontObj font;
  PaletteObj palette;
  QColor textColor = Qt::black;
  QColor bkColor = Qt::white;
  int bkMode = 2;    // OPAQUE
  int polyFill = 1;  // ALTERNATE
  int rop2 = 13;     // R2_COPYPEN
  int textAlign = 0;
  int mapMode = 8;  // played as anisotropic, the way a picture player sets the device up
  QPointF winOrg, winExt{1, 1}, vpOrg, vpExt{1, 1};
  std::optional<QRegion> clip;  // output pixels
  Held clipHeld;                // the clip's rectangles
  QPointF cp;                   // current position, logical
};

// Plays the records; with no painter it only gathers the logical bounds of what is drawn.
class Player {
 public:
  Player(Reader& r, QPainter* p, QSize out, const QRectF& frame);

  void run();
  QRectF bounds() const { return haveBounds_ ? QRectF(minP_, maxP_) : QRectF(); }
  std::int64_t peakHeldBytes() const { return budget_.peak(); }

 private:
  bool play(quint16 fn, const Record& rec);
  // The groups of records play() hands a record to; nullopt for a record of another group.
  std::optional<bool> playState(quint16 fn, const Record& r);
  std::optional<bool> playLines(quint16 fn, const Record& r);
  std::optional<bool> playObjects(quint16 fn, const Record& r);
  std::optional<bool> playSelection(quint16 fn, const Record& r);
  std::optional<bool> playBoxes(quint16 fn, const Record& r);
  std::optional<bool> playArcs(quint16 fn, const Record& r);
  std::optional<bool> playPolygons(quint16 fn, const Record& r);
  std::optional<bool> playText(quint16 fn, const Record& r);
  std::optional<bool> playBitmaps(quint16 fn, const Record& r);
  // The four block transfers, with a bitmap (of either kind) or, without one, as a pattern fill.
  bool playBlt(quint16 fn, const Record& r);
  // A rectangle filled by a raster operation: black, white, the brush, or (where the record
  // allows it) the destination inverted.
  void fillByRop(const QRectF& dst, quint32 rop, bool invert);
  void stop(const QString& why) {
    r_.stopped_ = true;
    if (r_.stopReason_.isEmpty()) r_.stopReason_ = why;
  }
  // Whether playback may go on: not stopped, not cancelled, within its processor time. Checked
  // after every record, and between the pieces of a record that draws much.
  bool keepGoing();
  // A charge of this many bytes on the budget, or null when it cannot take them.
  Held hold(std::int64_t bytes);
  // The pixels a bitmap decoded now may have: the per-bitmap limit, and what the budget still
  // takes at 32 bits a pixel (the decoder's palette is the margin).
  std::int64_t bitmapPixels() const;
  // A record's bitmaps, through dib::: a device-independent one (paletteIndices: DIB_PAL_COLORS,
  // its palette's entries index the palette selected) and an old device-dependent one
  // (Bitmap16). Decoded only as large as the metafile's limits and the budget allow, and only
  // when the bitmap's own bytes hold its pixels; null when it is unsound or refused.
  QImage decodeDib(const uchar* d, qsizetype n, bool paletteIndices);
  QImage decodeBitmap16(const Record& r, qsizetype from);
  QImage decodePixels(const dib::Header& h, const uchar* bits, qint64 n);

  // Logical to output pixels.
  QTransform transform() const;
  QPointF map(QPointF l) const { return transform().map(l); }
  void note(QPointF l) {
    if (!haveBounds_) {
      minP_ = maxP_ = l;
      haveBounds_ = true;
    }
    minP_ = QPointF(std::min(minP_.x(), l.x()), std::min(minP_.y(), l.y()));
    maxP_ = QPointF(std::max(maxP_.x(), l.x()), std::max(maxP_.y(), l.y()));
  }
  void noteRect(const QRectF& r) {
    note(r.topLeft());
    note(r.bottomRight());
  }

  // Painting helpers.
  bool painting() const { return p_ != nullptr && dc_.rop2 != 11; }  // R2_NOP draws nothing
  void applyClip();
  QPen pen() const;
  QBrush brush() const;
  void prepare(bool withPen, bool withBrush);
  bool fillBackgroundForHatch(const QPainterPath& path);
  void drawPath(const QPainterPath& path, bool fill);
  // A device path filled with a brush (the composition mode as prepared): at once when the
  // rasterizer's work is small, else in strips of rows. False when playback stopped meanwhile.
  bool fillDevice(const QPainterPath& path, const QBrush& brush);
  struct Strips {
    std::vector<int> cuts;    // the rows where strips begin, and last the picture's height
    std::vector<char> rough;  // whether a strip is drawn without anti-aliasing
  };
  bool fillStrips(const QList<QPolygonF>& polys, Qt::FillRule rule, const Strips& strips, std::size_t from,
                  std::size_t to);
  // A device path stroked with a pen, likewise: at once when cheap, else a run of segments at a
  // time, a wide pen's run as its outline through fillDevice.
  bool strokeDevice(const QPainterPath& path, const QPen& pen);
  bool strokeRun(const QPainterPath& run, QPen pen);
  // Lets go of the painter's brush, which may still hold a pattern no longer charged.
  void dropPainterBrush() {
    if (p_) p_->setBrush(Qt::NoBrush);
  }
  void flushLine();
  // rect: ExtTextOut's rectangle, filled with the background when opaque, a clip when clipped.
  void drawText(QPointF at, const QString& text, const std::vector<double>* dx, const QRectF* rect, bool opaque,
                bool clipped);
  // drawText's steps. Where the text starts: its left end and its baseline, by the alignment.
  QPointF textStart(QPointF origin, double total, const QFontMetricsF& fm) const;
  // The background behind the text in opaque mode; false when the clock ran out.
  bool fillTextBackground(const QRectF& box, const QTransform& rot, double angle);
  // The glyphs, along their advances, with the painter turned by rot.
  void drawGlyphs(const QString& text, const std::vector<double>& adv, QPointF start, bool perGlyph, const QFont& font,
                  const QFontMetricsF& fm, const QTransform& rot);
  void drawImage(const QImage& img, QRectF dst, QRectF src, quint32 rop);
  int addObject(Object o);
  QFont makeFont();
  QPointF fixedScale() const;

  Reader& r_;
  Bytes b_;
  QPainter* p_;
  QSize out_;
  QRectF frame_;
  Budget budget_;  // before everything charged to it, so that it outlives them
  // The playback's clock, made anew when playback starts.
  codecs::FileClock clock_{ThreadCpuClock::duration::zero()};
  bool interrupted_ = false;  // stopped by the clock or cancelled
  DC dc_;
  std::vector<DC> saved_;
  std::vector<Object> objects_;
  QPointF minP_, maxP_;
  bool haveBounds_ = false;
  std::vector<QPointF> line_;  // pending MoveTo/LineTo run
  QSet<QString> fontNames_;
};

}  // namespace daxren::wmf
