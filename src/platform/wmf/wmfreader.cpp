#include "platform/wmf/wmfreader.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRegion>
#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "platform/bmpdecode.h"
#include "platform/decodecontrol.h"
#include "platform/fileclock.h"
#include "platform/picture.h"
#include "platform/rasterdecode.h"

namespace daxren::wmf {
namespace {

constexpr quint32 kPlaceableKey = 0x9AC6CDD7;
constexpr int kPlaceableSize = 22;
constexpr int kHeaderSize = 18;

// Record functions we play.
enum : quint16 {
  META_EOF = 0x0000,
  META_SAVEDC = 0x001E,
  META_REALIZEPALETTE = 0x0035,
  META_SETPALENTRIES = 0x0037,
  META_CREATEPALETTE = 0x00F7,
  META_SETBKMODE = 0x0102,
  META_SETMAPMODE = 0x0103,
  META_SETROP2 = 0x0104,
  META_SETPOLYFILLMODE = 0x0106,
  META_SETSTRETCHBLTMODE = 0x0107,
  META_RESTOREDC = 0x0127,
  META_SELECTCLIPREGION = 0x012C,
  META_SELECTOBJECT = 0x012D,
  META_SETTEXTALIGN = 0x012E,
  META_DIBCREATEPATTERNBRUSH = 0x0142,
  META_DELETEOBJECT = 0x01F0,
  META_CREATEPATTERNBRUSH = 0x01F9,
  META_SETBKCOLOR = 0x0201,
  META_SETTEXTCOLOR = 0x0209,
  META_SETWINDOWORG = 0x020B,
  META_SETWINDOWEXT = 0x020C,
  META_SETVIEWPORTORG = 0x020D,
  META_SETVIEWPORTEXT = 0x020E,
  META_OFFSETWINDOWORG = 0x020F,
  META_OFFSETVIEWPORTORG = 0x0211,
  META_LINETO = 0x0213,
  META_MOVETO = 0x0214,
  META_CREATEPENINDIRECT = 0x02FA,
  META_CREATEFONTINDIRECT = 0x02FB,
  META_CREATEBRUSHINDIRECT = 0x02FC,
  META_POLYGON = 0x0324,
  META_POLYLINE = 0x0325,
  META_SCALEWINDOWEXT = 0x0410,
  META_SCALEVIEWPORTEXT = 0x0412,
  META_EXCLUDECLIPRECT = 0x0415,
  META_INTERSECTCLIPRECT = 0x0416,
  META_ELLIPSE = 0x0418,
  META_RECTANGLE = 0x041B,
  META_SETPIXEL = 0x041F,
  META_TEXTOUT = 0x0521,
  META_POLYPOLYGON = 0x0538,
  META_ROUNDRECT = 0x061C,
  META_PATBLT = 0x061D,
  META_ESCAPE = 0x0626,
  META_CREATEREGION = 0x06FF,
  META_ARC = 0x0817,
  META_PIE = 0x081A,
  META_CHORD = 0x0830,
  META_BITBLT = 0x0922,
  META_DIBBITBLT = 0x0940,
  META_EXTTEXTOUT = 0x0A32,
  META_STRETCHBLT = 0x0B23,
  META_DIBSTRETCHBLT = 0x0B41,
  META_SETDIBTODEV = 0x0D33,
  META_STRETCHDIB = 0x0F43,
};

// Bounds-checked little-endian reads over the whole file.
class Bytes {
 public:
  explicit Bytes(const QByteArray& d) : p_(reinterpret_cast<const uchar*>(d.constData())), n_(d.size()) {}
  qsizetype size() const { return n_; }
  bool has(qsizetype off, qsizetype len) const { return off >= 0 && len >= 0 && off <= n_ && len <= n_ - off; }
  quint16 u16(qsizetype off) const { return has(off, 2) ? qFromLittleEndian<quint16>(p_ + off) : 0; }
  qint16 s16(qsizetype off) const { return has(off, 2) ? qFromLittleEndian<qint16>(p_ + off) : qint16{0}; }
  quint32 u32(qsizetype off) const { return has(off, 4) ? qFromLittleEndian<quint32>(p_ + off) : 0; }
  qint32 s32(qsizetype off) const { return has(off, 4) ? qFromLittleEndian<qint32>(p_ + off) : 0; }
  quint8 u8(qsizetype off) const { return has(off, 1) ? p_[off] : 0; }
  const uchar* at(qsizetype off) const { return p_ + off; }

 private:
  const uchar* p_;
  qsizetype n_;
};

// One record's parameters: word i of the record's parameter area, checked against its size.
class Record {
 public:
  Record(const Bytes& b, qsizetype off, qsizetype bytes) : b_(b), off_(off + 6), len_(bytes - 6) {}
  qsizetype paramBytes() const { return len_; }
  bool hasWords(qsizetype n) const { return n * 2 <= len_; }
  qint16 s(int i) const { return hasWords(i + 1) ? b_.s16(off_ + 2 * qsizetype{i}) : qint16{0}; }
  quint16 u(int i) const { return hasWords(i + 1) ? b_.u16(off_ + 2 * qsizetype{i}) : quint16{0}; }
  quint32 u32(int i) const { return hasWords(i + 2) ? b_.u32(off_ + 2 * qsizetype{i}) : 0; }
  quint8 byte(qsizetype i) const { return i >= 0 && i < len_ ? b_.u8(off_ + i) : 0; }
  bool hasBytes(qsizetype from, qsizetype n) const { return from >= 0 && n >= 0 && from <= len_ && n <= len_ - from; }
  const uchar* data(qsizetype from) const { return b_.at(off_ + from); }

 private:
  const Bytes& b_;
  qsizetype off_, len_;
};

QColor colorRef(quint32 c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// ANSI text as the common Windows code page; the rest of the high half as Latin-1.
QString decodeAnsi(const uchar* s, qsizetype n, int charset) {
  static const char16_t cp1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  QString out;
  out.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    const uchar c = s[i];
    if (charset != 2 && c >= 0x80 && c < 0xA0)
      out += QChar(cp1252[c - 0x80]);
    else
      out += QChar(c);
  }
  return out;
}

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

}  // namespace

// Plays the records; with no painter it only gathers the logical bounds of what is drawn.
class Player {
 public:
  Player(Reader& r, QPainter* p, QSize out, const QRectF& frame)
      : r_(r), b_(r.data_), p_(p), out_(out), frame_(frame), budget_(r.limits_.maxHeldBytes) {
    // The object table is held all along: as many slots as the header asks and the budget allows.
    const auto perEntry = std::int64_t(sizeof(Object));
    const std::int64_t entries = std::min<std::int64_t>(std::max(0, r.numObjects_), budget_.available() / perEntry);
    budget_.take(entries * perEntry);
    objects_.resize(std::size_t(entries));
    const QPointF org = frame.topLeft(), ext(frame.width(), frame.height());
    dc_.winOrg = dc_.vpOrg = org;
    dc_.winExt = dc_.vpExt = ext;
    if (dc_.winExt.x() == 0) dc_.winExt.setX(1), dc_.vpExt.setX(1);
    if (dc_.winExt.y() == 0) dc_.winExt.setY(1), dc_.vpExt.setY(1);
  }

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
  decoding::FileClock clock_{ThreadCpuClock::duration::zero()};
  bool interrupted_ = false;  // stopped by the clock or cancelled
  DC dc_;
  std::vector<DC> saved_;
  std::vector<Object> objects_;
  QPointF minP_, maxP_;
  bool haveBounds_ = false;
  std::vector<QPointF> line_;  // pending MoveTo/LineTo run
  QSet<QString> fontNames_;
};

QPointF Player::fixedScale() const {
  // Logical units of the fixed map modes, in inches.
  double unit = 0;
  switch (dc_.mapMode) {
    case 2: unit = 1.0 / 254; break;   // MM_LOMETRIC
    case 3: unit = 1.0 / 2540; break;  // MM_HIMETRIC
    case 4: unit = 1.0 / 100; break;   // MM_LOENGLISH
    case 5: unit = 1.0 / 1000; break;  // MM_HIENGLISH
    case 6: unit = 1.0 / 1440; break;  // MM_TWIPS
    default: return {0, 0};
  }
  const double s = unit * r_.info_.unitsPerInch;  // reference device units per logical unit
  return {s, -s};                                 // y runs upwards
}

QTransform Player::transform() const {
  double sx = 1, sy = 1;
  const QPointF fixed = fixedScale();
  if (dc_.mapMode == 1) {  // MM_TEXT: one logical unit is one device unit
    sx = sy = 1;
  } else if (fixed.x() != 0) {
    sx = fixed.x();
    sy = fixed.y();
  } else {
    sx = dc_.vpExt.x() / dc_.winExt.x();
    sy = dc_.vpExt.y() / dc_.winExt.y();
    if (dc_.mapMode == 7) {  // MM_ISOTROPIC: one scale, each axis keeps its sign
      const double m = std::min(std::abs(sx), std::abs(sy));
      sx = std::copysign(m, sx);
      sy = std::copysign(m, sy);
    }
  }
  // Reference device units to output pixels: the frame fills the picture.
  const double ox = frame_.width() != 0 ? out_.width() / frame_.width() : 1;
  const double oy = frame_.height() != 0 ? out_.height() / frame_.height() : 1;
  // out = ((l - winOrg) * s + vpOrg - frame.topLeft) * o
  return QTransform(sx * ox, 0, 0, sy * oy, (dc_.vpOrg.x() - frame_.left() - dc_.winOrg.x() * sx) * ox,
                    (dc_.vpOrg.y() - frame_.top() - dc_.winOrg.y() * sy) * oy);
}

void Player::applyClip() {
  if (!p_) return;
  p_->resetTransform();
  if (dc_.clip)
    p_->setClipRegion(*dc_.clip);
  else
    p_->setClipping(false);
}

QPen Player::pen() const {
  const PenObj& pn = dc_.pen;
  const int style = pn.style & 0x0F;
  if (style == 5) return Qt::NoPen;  // PS_NULL
  QColor c = pn.color;
  if (dc_.rop2 == 1) c = Qt::black;
  if (dc_.rop2 == 16) c = Qt::white;
  // Width in logical units, as output pixels; 0 draws one pixel whatever the scale.
  const QTransform t = transform();
  const double scale = std::sqrt(std::abs(t.m11() * t.m22()));
  double w = pn.width * scale;
  const double maxW = 4.0 * std::max(out_.width(), out_.height());
  w = std::clamp(w, 0.0, maxW);
  QPen q(c, w < 1 ? 1 : w);
  switch (style) {
    case 1: q.setStyle(Qt::DashLine); break;
    case 2: q.setStyle(Qt::DotLine); break;
    case 3: q.setStyle(Qt::DashDotLine); break;
    case 4: q.setStyle(Qt::DashDotDotLine); break;
    default: q.setStyle(Qt::SolidLine); break;
  }
  const int cap = pn.style & 0x0F00, join = pn.style & 0xF000;
  q.setCapStyle(cap == 0x0100 ? Qt::SquareCap : cap == 0x0200 ? Qt::FlatCap : Qt::RoundCap);
  q.setJoinStyle(join == 0x1000 ? Qt::BevelJoin : join == 0x2000 ? Qt::MiterJoin : Qt::RoundJoin);
  return q;
}

QBrush Player::brush() const {
  const BrushObj& br = dc_.brush;
  QColor c = br.color;
  if (dc_.rop2 == 1) c = Qt::black;
  if (dc_.rop2 == 16) c = Qt::white;
  switch (br.style) {
    case 0: return QBrush(c);
    case 1: return Qt::NoBrush;
    case 2: {
      static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                               Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
      return QBrush(c, hatches[std::clamp(br.hatch, 0, 5)]);
    }
    default:
      if (!br.pattern.isNull()) return QBrush(br.pattern);
      return QBrush(c);
  }
}

void Player::prepare(bool withPen, bool withBrush) {
  p_->resetTransform();
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
  switch (dc_.rop2) {
    case 7: mode = QPainter::RasterOp_SourceXorDestination; break;  // R2_XORPEN
    case 6: mode = QPainter::RasterOp_NotDestination; break;        // R2_NOT
    case 9: mode = QPainter::RasterOp_SourceAndDestination; break;  // R2_MASKPEN
    case 15: mode = QPainter::RasterOp_SourceOrDestination; break;  // R2_MERGEPEN
    case 4: mode = QPainter::RasterOp_NotSource; break;             // R2_NOTCOPYPEN
    default: break;
  }
  p_->setCompositionMode(mode);
  p_->setPen(withPen ? pen() : QPen(Qt::NoPen));
  p_->setBrush(withBrush ? brush() : QBrush(Qt::NoBrush));
}

// Hatch lines are drawn over the background colour when the background mode is opaque.
bool Player::fillBackgroundForHatch(const QPainterPath& path) {
  if (dc_.brush.style != 2 || dc_.bkMode != 2) return true;
  return fillDevice(path, dc_.bkColor);
}

void Player::drawPath(const QPainterPath& logical, bool fill) {
  if (!p_) {
    noteRect(logical.boundingRect());
    return;
  }
  if (!painting()) return;
  const QPainterPath path = transform().map(logical);
  prepare(true, fill);
  if (fill && (!fillBackgroundForHatch(path) || !fillDevice(path, brush()))) return;
  strokeDevice(path, pen());
}

// ---- drawing within bounds ----
//
// Qt's anti-aliasing rasterizer renders a shape in bands of rows small enough for its cell
// buffer, and in each band walks every edge that crosses it from end to end: a shape of long,
// steep edges costs about the square of the cells its edges walk (50 edges across a picture of
// 12,288 rows took a minute, 1,000 across 1,536 rows half a minute). A shape whose edges walk
// few cells is drawn at once, as before; a larger one is cut into strips of rows, each clipped
// to its strip, with the clock checked between strips. Thin lines cost their visible length and
// are drawn a run of segments at a time; wide ones are filled as their outline.

namespace {

// At most this many segments go to the painter in one call.
constexpr std::size_t kLineRun = 128;
// Drawn at once: a fill walking at most this many cells over at most this many edges (some
// 40 ms at the worst here), covering at most kStripPixels.
constexpr double kDirectCells = 16384;
constexpr double kDirectEdges = 2048;
// A strip's cells, and its pixels (a fill's cost is also the pixels it covers).
constexpr double kStripCells = 4096;
constexpr double kStripPixels = 16 << 20;
// The rasterizer also sorts each row's cells by inserting them one at a time, at a cost of the
// square of the edges crossing the row (1,000 edges: about a millisecond a row here, as much as
// without anti-aliasing). A row crossed by more than kMaxSmoothCrossings is drawn without
// anti-aliasing, at a cost growing only with its edges (then at most a pixel or two apart in a
// picture of a viewer's size, too dense for smoothing to show); such rows go in strips of at
// most kRoughStripCrossings edges crossing their rows.
constexpr int kMaxSmoothCrossings = 2048;
constexpr double kRoughStripCrossings = 1 << 16;
// Thin lines drawn at once: their visible pixels.
constexpr double kDirectLinePixels = 4 << 20;
// Qt clips coordinates beyond this itself.
constexpr double kCoordLimit = double(1 << 23);
// Text drawn at once: its characters times their size in pixels (at least 64, where Qt's glyph
// cache ends); larger glyphs than kDirectGlyphPx are filled as paths.
constexpr double kTextWork = double(1 << 18);
constexpr double kDirectGlyphPx = 512;
// A dash pattern repeated more often than this along a wide line is drawn solid, as Qt does.
constexpr double kDashRepeats = 10000;

double limited(double v) { return std::clamp(v, -kCoordLimit, kCoordLimit); }

// Whether every point of a path is a number: one that is not draws nothing.
bool finite(const QPainterPath& path) {
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    if (!std::isfinite(e.x) || !std::isfinite(e.y)) return false;
  }
  return true;
}

// Calls f(a, b) for every straight edge of a path, a curve's control polygon standing for it
// (never shorter than the curve); closed: with each subpath's closing edge, as a fill has.
template <typename F>
void forEachEdge(const QPainterPath& path, bool closed, F&& f) {
  QPointF start, last;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const QPointF pt(limited(e.x), limited(e.y));
    if (e.isMoveTo()) {
      if (closed && i > 0) f(last, start);
      start = pt;
    } else {
      f(last, pt);
    }
    last = pt;
  }
  if (closed && path.elementCount() > 0) f(last, start);
}

// The cells the rasterizer walks for a fill, its edges, and the pixels of its bounds within
// the picture.
struct Work {
  double cells = 0, edges = 0, pixels = 0;
};
Work fillWork(const QPainterPath& path, QSize out) {
  Work w;
  forEachEdge(path, true, [&](QPointF a, QPointF b) {
    if (std::max(a.y(), b.y()) < 0 || std::min(a.y(), b.y()) > out.height()) return;
    w.cells += std::abs(b.y() - a.y()) + std::abs(b.x() - a.x());
    ++w.edges;
  });
  const QRectF shown = path.controlPointRect().intersected(QRectF(QPointF(0, 0), QSizeF(out)));
  w.pixels = shown.width() * shown.height();
  return w;
}

// The part of a segment within a rectangle (Liang-Barsky): its length.
double visibleLength(QPointF a, QPointF b, const QRectF& r) {
  const double dx = b.x() - a.x(), dy = b.y() - a.y();
  double t0 = 0, t1 = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x() - r.left(), r.right() - a.x(), a.y() - r.top(), r.bottom() - a.y()};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return 0;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return 0;
  }
  return (t1 - t0) * std::hypot(dx, dy);
}

// What a segment of a stroke costs: a thin line its visible pixels (and a little for itself);
// a wide one the cells of its outline's two sides and its joins.
double segmentWork(QPointF a, QPointF b, double width, QSize out) {
  if (width <= 1) return 1 + visibleLength(a, b, QRectF(QPointF(-1, -1), QSizeF(out) + QSizeF(2, 2)));
  if (std::max(a.y(), b.y()) + width < 0 || std::min(a.y(), b.y()) - width > out.height()) return 1;
  return 2 * (std::abs(b.y() - a.y()) + std::abs(b.x() - a.x())) + 4 * width;
}

double strokeWork(const QPainterPath& path, double width, QSize out) {
  double work = 0;
  forEachEdge(path, false, [&](QPointF a, QPointF b) { work += segmentWork(a, b, width, out); });
  return work;
}

// Sutherland-Hodgman against one side of an axis-parallel line: the part of a closed polygon
// where the coordinate (x for axis 0, y for 1) is at least, or at most, the line's. Within that
// half plane every point keeps its winding number, so either fill rule fills as before.
QPolygonF clipSide(const QPolygonF& in, int axis, double at, bool keepGreater) {
  QPolygonF out;
  if (in.isEmpty()) return out;
  out.reserve(in.size() + 4);
  const auto coord = [axis](const QPointF& q) { return axis == 0 ? q.x() : q.y(); };
  const auto inside = [&](const QPointF& q) { return keepGreater ? coord(q) >= at : coord(q) <= at; };
  QPointF prev = in.last();
  bool prevIn = inside(prev);
  for (const QPointF& cur : in) {
    const bool curIn = inside(cur);
    if (curIn != prevIn) {
      const double t = (at - coord(prev)) / (coord(cur) - coord(prev));
      const QPointF cut = prev + (cur - prev) * t;
      out << (axis == 0 ? QPointF(at, cut.y()) : QPointF(cut.x(), at));
    }
    if (curIn) out << cur;
    prev = cur;
    prevIn = curIn;
  }
  return out;
}

QList<QPolygonF> clipRows(const QList<QPolygonF>& polys, double top, double bottom) {
  QList<QPolygonF> out;
  for (const QPolygonF& poly : polys) {
    QPolygonF c = clipSide(clipSide(poly, 1, top, true), 1, bottom, false);
    if (c.size() >= 3) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

bool Player::fillDevice(const QPainterPath& path, const QBrush& brush) {
  if (!p_ || path.isEmpty() || brush.style() == Qt::NoBrush || !finite(path)) return true;
  p_->resetTransform();
  p_->setPen(Qt::NoPen);
  p_->setBrush(brush);
  const Work work = fillWork(path, out_);
  if (work.cells <= kDirectCells && work.edges <= kDirectEdges && work.pixels <= kStripPixels) {
    p_->drawPath(path);
    return true;
  }
  // Flattened and clipped to the picture (a pixel beyond each side, so that no pixel of its own
  // changes), then cut where a strip's cells reach kStripCells or its pixels kStripPixels.
  const int w = out_.width(), h = out_.height();
  QList<QPolygonF> polys;
  for (const QPolygonF& poly : path.toSubpathPolygons()) {
    QPolygonF c = clipSide(clipSide(poly, 0, -1, true), 0, w + 1, false);
    c = clipSide(clipSide(c, 1, 0, true), 1, h, false);
    if (c.size() >= 3) polys.push_back(std::move(c));
  }
  if (polys.isEmpty()) return true;
  // The cells of each row (every edge spreads its walk over the rows it crosses), and the
  // edges crossing it.
  std::vector<double> rate(std::size_t(h) + 2, 0.0);
  std::vector<int> crossing(std::size_t(h) + 2, 0);
  for (const QPolygonF& poly : polys) {
    QPointF prev = poly.last();
    for (const QPointF& cur : poly) {
      const double top = std::min(prev.y(), cur.y()), bottom = std::max(prev.y(), cur.y());
      const auto r0 = std::size_t(std::clamp(int(top), 0, h - 1));
      const auto r1 = std::size_t(std::clamp(int(std::ceil(bottom)), int(r0) + 1, h));
      const double cells = (bottom - top) + std::abs(cur.x() - prev.x());
      rate[r0] += cells / double(r1 - r0);
      rate[r1] -= cells / double(r1 - r0);
      ++crossing[r0];
      --crossing[r1];
      prev = cur;
    }
  }
  // A strip is all smooth rows or all rough ones; a smooth one ends when its cells reach
  // kStripCells, a rough one when the edges crossing its rows reach kRoughStripCrossings.
  Strips strips{{0}, {0}};
  const int maxRows = std::max(1, int(kStripPixels / std::max(1, w)));
  double row = 0, cells = 0, crossings = 0;
  int edges = 0;
  for (int y = 0; y < h; ++y) {
    row += rate[std::size_t(y)];
    edges += crossing[std::size_t(y)];
    const bool rough = edges > kMaxSmoothCrossings;
    const bool full = rough ? crossings + edges > kRoughStripCrossings : cells + row > kStripCells;
    if (y > strips.cuts.back() && (full || rough != bool(strips.rough.back()) || y - strips.cuts.back() >= maxRows)) {
      strips.cuts.push_back(y);
      strips.rough.push_back(0);
      cells = crossings = 0;
    }
    strips.rough.back() = rough ? 1 : 0;
    cells += row;
    crossings += edges;
  }
  strips.cuts.push_back(h);
  return fillStrips(polys, path.fillRule(), strips, 0, strips.rough.size());
}

// The strips from..to of the cuts, the polygons already clipped to their rows: halved until
// one strip is left, so that each point is clipped once a halving, not once a strip.
bool Player::fillStrips(const QList<QPolygonF>& polys, Qt::FillRule rule, const Strips& strips, std::size_t from,
                        std::size_t to) {
  if (to - from == 1) {
    QPainterPath strip;
    strip.setFillRule(rule);
    for (const QPolygonF& poly : polys) {
      strip.addPolygon(poly);
      strip.closeSubpath();
    }
    if (strips.rough[from]) p_->setRenderHint(QPainter::Antialiasing, false);
    p_->drawPath(strip);
    p_->setRenderHint(QPainter::Antialiasing, true);
    return keepGoing();
  }
  const std::size_t mid = (from + to) / 2;
  for (const auto& [a, b] : {std::pair{from, mid}, std::pair{mid, to}}) {
    const QList<QPolygonF> part = clipRows(polys, strips.cuts[a], strips.cuts[b]);
    if (!part.isEmpty() && !fillStrips(part, rule, strips, a, b)) return false;
  }
  return true;
}

bool Player::strokeDevice(const QPainterPath& path, const QPen& pen) {
  if (!p_ || pen.style() == Qt::NoPen || path.isEmpty() || !finite(path)) return true;
  p_->resetTransform();
  const double width = pen.widthF();
  if (strokeWork(path, width, out_) <= (width <= 1 ? kDirectLinePixels : kDirectCells)) {
    p_->setPen(pen);
    p_->setBrush(Qt::NoBrush);
    p_->drawPath(path);
    return true;
  }
  // Curves go whole, and so does a path of up to kLineRun straight segments; a longer one a
  // run of at most kLineRun segments at a time (a thin pen's also of bounded pixels), the
  // clock checked between. A wide pen's run is filled as its outline, cut into strips.
  for (int i = 0; i < path.elementCount(); ++i)
    if (path.elementAt(i).isCurveTo()) return strokeRun(path, pen);
  const double runLimit = width <= 1 ? kDirectLinePixels : std::numeric_limits<double>::infinity();
  QPainterPath run;
  int segments = 0;
  double work = 0;
  QPointF last;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const QPointF pt(e.x, e.y);
    if (e.isMoveTo()) {
      if (segments > 0 && !strokeRun(run, pen)) return false;
      run = QPainterPath();
      run.moveTo(pt);
      segments = 0;
      work = 0;
    } else {
      const double w = segmentWork(QPointF(limited(last.x()), limited(last.y())),
                                   QPointF(limited(pt.x()), limited(pt.y())), width, out_);
      if (segments > 0 && (segments >= int(kLineRun) || work + w > runLimit)) {
        if (!strokeRun(run, pen)) return false;
        run = QPainterPath();
        run.moveTo(last);
        segments = 0;
        work = 0;
      }
      run.lineTo(pt);
      ++segments;
      work += w;
    }
    last = pt;
  }
  return segments == 0 || strokeRun(run, pen);
}

bool Player::strokeRun(const QPainterPath& run, QPen pen) {
  const double width = pen.widthF();
  if (width <= 1 || strokeWork(run, width, out_) <= kDirectCells) {
    p_->resetTransform();
    p_->setPen(pen);
    p_->setBrush(Qt::NoBrush);
    p_->drawPath(run);
  } else {
    double pattern = 0;
    if (pen.style() != Qt::SolidLine)
      for (const qreal dash : pen.dashPattern()) pattern += dash * width;
    if (pattern > 0 && run.length() > kDashRepeats * pattern) pen.setStyle(Qt::SolidLine);
    const QPainterPathStroker stroker(pen);
    if (!fillDevice(stroker.createStroke(run), pen.brush())) return false;
  }
  return keepGoing();
}

void Player::flushLine() {
  if (line_.size() < 2) {
    line_.clear();
    return;
  }
  if (!p_) {
    for (const QPointF& pt : line_) note(pt);
  } else if (painting() && !interrupted_) {
    prepare(true, false);
    const QTransform t = transform();
    QPolygonF poly;
    poly.reserve(qsizetype(line_.size()));
    for (const QPointF& pt : line_) poly << t.map(pt);
    QPainterPath path;
    path.addPolygon(poly);
    strokeDevice(path, pen());
  }
  line_.clear();
}

QFont Player::makeFont() {
  const FontObj& f = dc_.font;
  QString face = f.face.left(32);
  // The font database keeps memory for every family asked of it: a few names only.
  if (!fontNames_.contains(face)) {
    if (fontNames_.size() >= r_.limits_.maxFontNames)
      face = QStringLiteral("Arial");
    else
      fontNames_.insert(face);
  }
  QFont font(face.isEmpty() ? QStringLiteral("Arial") : face);
  const QTransform t = transform();
  double px = std::abs(double(f.height) * t.m22());
  if (f.height == 0)
    px = 12.0 * out_.height() / std::max(1.0, std::abs(frame_.height()));
  else if (f.height > 0)
    px *= 0.85;  // a positive height is the cell, the characters are smaller
  px = std::clamp(px, 1.0, 4.0 * std::max(out_.width(), out_.height()) + 1);
  font.setPixelSize(std::max(1, int(std::lround(px))));
  font.setWeight(f.weight >= 600 ? QFont::Bold : f.weight > 0 && f.weight < 350 ? QFont::Light : QFont::Normal);
  font.setItalic(f.italic);
  font.setUnderline(f.underline);
  font.setStrikeOut(f.strikeOut);
  if (f.width != 0 && f.height != 0) {
    const double stretch = 100.0 * std::abs(double(f.width) * t.m11()) / (px * 0.5);
    font.setStretch(std::clamp(int(std::lround(stretch)), 1, 4000));
  }
  return font;
}

void Player::drawText(QPointF at, const QString& text, const std::vector<double>* dx, const QRectF* rect, bool opaque,
                      bool clipped) {
  if (!p_) {
    note(at);
    if (rect) noteRect(*rect);
    return;
  }
  if (!painting()) return;
  const QTransform t = transform();
  p_->resetTransform();
  p_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  const bool fillsRect = rect && opaque;
  if (fillsRect) p_->fillRect(t.mapRect(*rect), dc_.bkColor);
  if (text.isEmpty()) return;
  const QFont font = makeFont();
  const QFontMetricsF fm(font);
  // Advances: the record's own, else the font's.
  std::vector<double> adv(std::size_t(text.size()));
  double total = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    adv[std::size_t(i)] =
        dx && std::size_t(i) < dx->size() ? std::abs((*dx)[std::size_t(i)] * t.m11()) : fm.horizontalAdvance(text[i]);
    total += adv[std::size_t(i)];
  }
  const QPointF origin = t.map(at);
  const QPointF start = textStart(origin, total, fm);

  p_->save();
  if (rect && clipped) p_->setClipRect(t.mapRect(*rect), Qt::IntersectClip);
  const double angle = -dc_.font.escapement / 10.0;
  QTransform rot;  // the escapement turns the text about its reference point
  rot.translate(origin.x(), origin.y());
  rot.rotate(angle);
  rot.translate(-origin.x(), -origin.y());
  p_->setTransform(rot);
  p_->setFont(font);
  if (dc_.bkMode == 2 && !fillsRect &&
      !fillTextBackground(QRectF(start.x(), start.y() - fm.ascent(), total, fm.height()), rot, angle)) {
    p_->restore();
    return;
  }
  p_->setPen(dc_.textColor);
  drawGlyphs(text, adv, start, dx != nullptr, font, fm, rot);
  p_->restore();
  if (dc_.textAlign & 1) dc_.cp = t.inverted().map(QPointF(start.x() + total, origin.y()));  // TA_UPDATECP
}

QPointF Player::textStart(QPointF origin, double total, const QFontMetricsF& fm) const {
  const int align = dc_.textAlign;
  const int hAlign = align & 0x06, vAlign = align & 0x18;
  double x = origin.x();
  if (hAlign == 6)
    x -= total / 2;  // TA_CENTER
  else if (hAlign == 2)
    x -= total;                                // TA_RIGHT
  double baseline = origin.y() + fm.ascent();  // TA_TOP
  if (vAlign == 24)
    baseline = origin.y();  // TA_BASELINE
  else if (vAlign == 8)
    baseline = origin.y() - fm.descent();  // TA_BOTTOM
  return {x, baseline};
}

bool Player::fillTextBackground(const QRectF& box, const QTransform& rot, double angle) {
  if (angle == 0) {
    p_->fillRect(box, dc_.bkColor);
    return true;
  }
  QPainterPath boxPath;
  boxPath.addRect(box);
  if (!fillDevice(rot.map(boxPath), dc_.bkColor)) return false;
  p_->setTransform(rot);
  return true;
}

void Player::drawGlyphs(const QString& text, const std::vector<double>& adv, QPointF start, bool perGlyph,
                        const QFont& font, const QFontMetricsF& fm, const QTransform& rot) {
  // Much text, or large glyphs, go one glyph at a time with the clock checked between: those
  // out of the picture are left out, and a glyph larger than kDirectGlyphPx is filled as a path
  // in strips (Qt fills such a glyph as a path too, at a cost growing with its size squared).
  const double px = font.pixelSize();
  const bool heavy = double(text.size()) * std::max(px, 64.0) > kTextWork || px > kDirectGlyphPx;
  const double baseline = start.y();
  if (!heavy && perGlyph) {
    double cx = start.x();
    for (qsizetype i = 0; i < text.size(); ++i) {
      p_->drawText(QPointF(cx, baseline), QString(text[i]));
      cx += adv[std::size_t(i)];
    }
    return;
  }
  if (!heavy) {
    p_->drawText(start, text);
    return;
  }
  const QRectF picture(QPointF(0, 0), QSizeF(out_));
  const double reach = 2 * (fm.height() + fm.maxWidth());
  double cx = start.x();
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QPointF at(cx, baseline);
    cx += adv[std::size_t(i)];
    const QPointF shown = rot.map(at);
    if (!QRectF(shown.x() - reach, shown.y() - reach, 2 * reach, 2 * reach).intersects(picture)) continue;
    if (px <= kDirectGlyphPx) {
      p_->drawText(at, QString(text[i]));
    } else {
      QPainterPath glyph;
      glyph.addText(at, font, QString(text[i]));
      if (!fillDevice(rot.map(glyph), dc_.textColor)) break;
      p_->setTransform(rot);
    }
    if (!keepGoing()) break;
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

int Player::addObject(Object o) {
  // The lowest free slot, as the device context fills its object table.
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    if (std::holds_alternative<std::monostate>(objects_[i])) {
      objects_[i] = std::move(o);
      return int(i);
    }
  }
  return -1;  // the table is full: the object is dropped
}

bool Player::keepGoing() {
  if (r_.stopped_) return false;
  if (decoding::cancelled()) {
    interrupted_ = true;
    stop(QStringLiteral("cancelled"));
    return false;
  }
  if (clock_.expired()) {
    interrupted_ = true;
    stop(QStringLiteral("playback took too long"));
    return false;
  }
  return true;
}

Held Player::hold(std::int64_t bytes) {
  if (!budget_.take(bytes)) return nullptr;
  return std::make_shared<const Charge>(budget_, bytes);
}

// The playback's clock: the limit's own, or the file's (see Limits::maxMillis; the sanitizer
// builds, whose code runs about three times slower, get three times as long).
static decoding::FileClock playbackClock(const Limits& limits, qint64 fileBytes, qint64 pixels) {
  if (limits.maxMillis >= 0) return decoding::FileClock(std::chrono::milliseconds(limits.maxMillis));
  return decoding::FileClock::forFile(fileBytes, pixels, std::chrono::milliseconds(3000));
}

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

void Player::run() {
  clock_ = playbackClock(r_.limits_, r_.data_.size(), qint64(out_.width()) * out_.height());
  qsizetype off = r_.recordsAt_;
  std::int64_t count = 0;
  if (p_) {
    p_->setRenderHint(QPainter::Antialiasing, true);
    p_->setRenderHint(QPainter::SmoothPixmapTransform, true);
    p_->setRenderHint(QPainter::TextAntialiasing, true);
  }
  while (true) {
    if (!keepGoing()) break;  // after every record: the clock, and whether the decode is still wanted
    if (!b_.has(off, 6)) {
      stop(QStringLiteral("the records end without an end record"));
      break;
    }
    const quint32 words = b_.u32(off);
    const quint16 fn = b_.u16(off + 4);
    if (fn == META_EOF) break;
    if (words < 3 || qint64(words) * 2 > b_.size() - off) {
      stop(QStringLiteral("a record has a size of %1 words").arg(words));
      break;
    }
    if (++count > r_.limits_.maxRecords) {
      stop(QStringLiteral("too many records"));
      break;
    }
    const Record rec(b_, off, qsizetype(words) * 2);
    if (fn != META_LINETO && !line_.empty()) flushLine();
    if (!play(fn, rec)) {
      stop(QStringLiteral("a record of type 0x%1 is malformed").arg(fn, 4, 16, QLatin1Char('0')));
      break;
    }
    if (r_.stopped_) break;  // the record itself stopped playback
    off += qsizetype(words) * 2;
  }
  flushLine();
}

namespace {
// A record's point and rectangle parameters, by the indexes of their words.
QPointF point(const Record& r, int yi, int xi) { return QPointF(r.s(xi), r.s(yi)); }
QRectF rectLTRB(const Record& r, int bottom, int right, int top, int left) {
  return QRectF(QPointF(r.s(left), r.s(top)), QPointF(r.s(right), r.s(bottom))).normalized();
}
}  // namespace

// One record: false ends playback (the record is unsound). Each group of records has its own
// player; a record none of them takes (escapes, palettes and the rest) is skipped by its size.
bool Player::play(quint16 fn, const Record& r) {
  for (auto group :
       {&Player::playState, &Player::playLines, &Player::playObjects, &Player::playSelection, &Player::playBoxes,
        &Player::playArcs, &Player::playPolygons, &Player::playText, &Player::playBitmaps})
    if (const std::optional<bool> played = (this->*group)(fn, r)) return *played;
  return true;
}

// The device context's state: saved levels, modes, colours, the window and the viewport.
std::optional<bool> Player::playState(quint16 fn, const Record& r) {
  switch (fn) {
    case META_SAVEDC:
      // A saved state shares its objects and clip with the current one; only itself is charged.
      if (int(saved_.size()) < r_.limits_.maxSaveDepth && budget_.take(std::int64_t(sizeof(DC)))) saved_.push_back(dc_);
      return true;
    case META_RESTOREDC: {
      if (!r.hasWords(1)) return false;
      const int n = r.s(0);
      int target = n < 0 ? int(saved_.size()) + n : n - 1;          // relative, or an absolute level
      if (target < 0 || target >= int(saved_.size())) return true;  // no such level: nothing changes
      dc_ = saved_[std::size_t(target)];
      budget_.give(std::int64_t(saved_.size() - std::size_t(target)) * std::int64_t(sizeof(DC)));
      saved_.resize(std::size_t(target));
      dropPainterBrush();
      applyClip();
      return true;
    }
    case META_SETBKMODE: dc_.bkMode = r.u(0); return true;
    case META_SETMAPMODE: dc_.mapMode = r.u(0); return true;
    case META_SETROP2: dc_.rop2 = r.u(0); return true;
    case META_SETPOLYFILLMODE: dc_.polyFill = r.u(0); return true;
    case META_SETTEXTALIGN: dc_.textAlign = r.u(0); return true;
    case META_SETBKCOLOR: dc_.bkColor = colorRef(r.u32(0)); return true;
    case META_SETTEXTCOLOR: dc_.textColor = colorRef(r.u32(0)); return true;
    case META_SETWINDOWORG: dc_.winOrg = point(r, 0, 1); return true;
    case META_SETWINDOWEXT: {
      const QPointF e = point(r, 0, 1);
      if (e.x() == 0 || e.y() == 0) return true;  // an empty window maps nothing: ignored
      dc_.winExt = e;
      return true;
    }
    case META_SETVIEWPORTORG: dc_.vpOrg = point(r, 0, 1); return true;
    case META_SETVIEWPORTEXT: {
      const QPointF e = point(r, 0, 1);
      if (e.x() == 0 || e.y() == 0) return true;
      dc_.vpExt = e;
      return true;
    }
    case META_OFFSETWINDOWORG: dc_.winOrg += point(r, 0, 1); return true;
    case META_OFFSETVIEWPORTORG: dc_.vpOrg += point(r, 0, 1); return true;
    case META_SCALEWINDOWEXT:
    case META_SCALEVIEWPORTEXT: {
      const int yDen = r.s(0), yNum = r.s(1), xDen = r.s(2), xNum = r.s(3);
      if (!yDen || !xDen || !yNum || !xNum) return true;
      QPointF& e = fn == META_SCALEWINDOWEXT ? dc_.winExt : dc_.vpExt;
      e = QPointF(e.x() * xNum / xDen, e.y() * yNum / yDen);
      return true;
    }
    default: return std::nullopt;
  }
}

// The current position and the lines drawn from it.
std::optional<bool> Player::playLines(quint16 fn, const Record& r) {
  switch (fn) {
    case META_MOVETO: dc_.cp = point(r, 0, 1); return true;
    case META_LINETO: {
      const QPointF to = point(r, 0, 1);
      if (line_.empty()) line_.push_back(dc_.cp);
      line_.push_back(to);
      dc_.cp = to;
      // A long run is drawn in pieces: one polyline of many long, crossing segments costs the
      // painter minutes in a single call, out of reach of the playback clock between records.
      if (line_.size() > kLineRun) {
        flushLine();
        line_.push_back(to);
      }
      return true;
    }
    default: return std::nullopt;
  }
}

// Pens, brushes, fonts, palettes and regions, made.
std::optional<bool> Player::playObjects(quint16 fn, const Record& r) {
  switch (fn) {
    case META_CREATEPENINDIRECT: {
      PenObj p;
      p.style = r.u(0);
      p.width = std::abs(double(r.s(1)));
      p.color = colorRef(r.u32(3));
      addObject(p);
      return true;
    }
    case META_CREATEBRUSHINDIRECT: {
      BrushObj b;
      b.style = r.u(0);
      b.color = colorRef(r.u32(1));
      b.hatch = r.u(3);
      addObject(b);
      return true;
    }
    case META_DIBCREATEPATTERNBRUSH:
    case META_CREATEPATTERNBRUSH: {
      // The pattern is decoded only as large as the budget still takes, and charged for as
      // long as any state holds the brush; an unsound or refused one makes a grey brush.
      BrushObj b;
      b.style = 3;
      if (fn == META_CREATEPATTERNBRUSH)
        b.pattern = decodeBitmap16(r, 0);
      else if (r.paramBytes() > 4)
        b.pattern = decodeDib(r.data(4), r.paramBytes() - 4, r.u(1) == 1);
      if (!b.pattern.isNull()) b.held = hold(b.pattern.sizeInBytes());
      if (!b.held) b.pattern = QImage(), b.style = 0, b.color = Qt::gray;
      addObject(b);
      return true;
    }
    case META_CREATEFONTINDIRECT: {
      FontObj f;
      f.height = r.s(0);
      f.width = r.s(1);
      f.escapement = r.s(2);
      f.weight = r.s(4);
      f.italic = r.byte(10) != 0;
      f.underline = r.byte(11) != 0;
      f.strikeOut = r.byte(12) != 0;
      f.charset = r.byte(13);
      QByteArray face;
      for (qsizetype i = 18; i < 18 + 32 && i < r.paramBytes() && r.byte(i); ++i) face.append(char(r.byte(i)));
      f.face = decodeAnsi(reinterpret_cast<const uchar*>(face.constData()), face.size(), 0);
      f.held = hold(f.face.size() * qsizetype(sizeof(QChar)));
      if (f.held) addObject(f);  // past the budget the font is not made
      return true;
    }
    case META_CREATEPALETTE: {
      PaletteObj pal;
      const int n = r.u(1);
      if (!r.hasBytes(4, qsizetype(n) * 4)) return false;
      pal.held = hold(std::int64_t(n) * std::int64_t(sizeof(QRgb)));
      if (!pal.held) return true;  // past the budget the palette is not made
      std::vector<QRgb> colors;
      colors.reserve(std::size_t(n));
      for (int i = 0; i < n; ++i) colors.push_back(qRgb(r.byte(4 + 4 * i), r.byte(5 + 4 * i), r.byte(6 + 4 * i)));
      pal.colors = std::make_shared<const std::vector<QRgb>>(std::move(colors));
      addObject(pal);
      return true;
    }
    case META_CREATEREGION: addObject(RegionObj{}); return true;
    default: return std::nullopt;
  }
}

// Objects selected and deleted, and the clip.
std::optional<bool> Player::playSelection(quint16 fn, const Record& r) {
  switch (fn) {
    case META_SELECTOBJECT: {
      const quint16 i = r.u(0);
      if (!r.hasWords(1)) return false;
      if (i >= objects_.size()) return true;  // no such object: the selection is ignored
      const Object& o = objects_[i];
      if (auto* p = std::get_if<PenObj>(&o))
        dc_.pen = *p;
      else if (auto* b = std::get_if<BrushObj>(&o))
        dc_.brush = *b, dropPainterBrush();
      else if (auto* f = std::get_if<FontObj>(&o))
        dc_.font = *f;
      else if (auto* pal = std::get_if<PaletteObj>(&o))
        dc_.palette = *pal;
      return true;
    }
    case META_DELETEOBJECT: {
      const quint16 i = r.u(0);
      if (i < objects_.size()) objects_[i] = std::monostate{};
      dropPainterBrush();
      return true;
    }
    case META_SELECTCLIPREGION:
      dc_.clip.reset();
      dc_.clipHeld.reset();
      applyClip();
      return true;
    case META_INTERSECTCLIPRECT:
    case META_EXCLUDECLIPRECT: {
      if (!r.hasWords(4)) return false;
      if (!p_) return true;
      const QRect dev = transform().mapRect(rectLTRB(r, 0, 1, 2, 3)).toAlignedRect();
      const QRegion base = dc_.clip ? *dc_.clip : QRegion(QRect(QPoint(0, 0), out_));
      // Each exclusion can add rectangles, and each operation costs the region's rectangles:
      // a region past kMaxClipRects, or past the budget, stops playback (drawing unclipped would
      // be wrong). One rectangle taken out of a region at most triples its rectangles: the
      // budget must take that before the operation allocates it.
      const std::int64_t rect = sizeof(QRect);
      const Held working = hold((3 * std::int64_t(base.rectCount()) + 4) * rect);
      QRegion next;
      if (working) next = fn == META_INTERSECTCLIPRECT ? base.intersected(dev) : base.subtracted(dev);
      Held held;
      if (working && next.rectCount() <= kMaxClipRects) {
        held = hold(std::int64_t(next.rectCount()) * rect);
      }
      if (!held) {
        stop(QStringLiteral("the clip region is too complex"));
        return true;
      }
      dc_.clip = std::move(next);
      dc_.clipHeld = std::move(held);
      applyClip();
      return true;
    }
    default: return std::nullopt;
  }
}

// Rectangles, rounded rectangles and ellipses.
std::optional<bool> Player::playBoxes(quint16 fn, const Record& r) {
  switch (fn) {
    case META_RECTANGLE: {
      if (!r.hasWords(4)) return false;
      QPainterPath path;
      path.addRect(rectLTRB(r, 0, 1, 2, 3));
      drawPath(path, true);
      return true;
    }
    case META_ROUNDRECT: {
      if (!r.hasWords(6)) return false;
      QPainterPath path;
      path.addRoundedRect(rectLTRB(r, 2, 3, 4, 5), std::abs(r.s(1)) / 2.0, std::abs(r.s(0)) / 2.0);
      drawPath(path, true);
      return true;
    }
    case META_ELLIPSE: {
      if (!r.hasWords(4)) return false;
      QPainterPath path;
      path.addEllipse(rectLTRB(r, 0, 1, 2, 3));
      drawPath(path, true);
      return true;
    }
    default: return std::nullopt;
  }
}

// Arcs, pies and chords.
std::optional<bool> Player::playArcs(quint16 fn, const Record& r) {
  switch (fn) {
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
      if (!r.hasWords(8)) return false;
      const QRectF box = rectLTRB(r, 4, 5, 6, 7);
      const QPointF end = point(r, 0, 1), start = point(r, 2, 3);
      if (box.isEmpty()) return true;
      // Angles seen on the output, counterclockwise from the start radial to the end radial.
      const QTransform t = transform();
      const QPointF c = t.map(box.center()), s = t.map(start), e = t.map(end);
      const double a0 = std::atan2(-(s.y() - c.y()), s.x() - c.x()) * 180 / M_PI;
      const double a1 = std::atan2(-(e.y() - c.y()), e.x() - c.x()) * 180 / M_PI;
      double span = a1 - a0;
      while (span <= 0) span += 360;
      const QRectF devBox = t.mapRect(box);
      if (!p_) {
        noteRect(box);
        return true;
      }
      if (!painting()) return true;
      QPainterPath path;
      if (fn == META_PIE)
        path.moveTo(devBox.center());
      else
        path.arcMoveTo(devBox, a0);
      path.arcTo(devBox, a0, span);
      if (fn != META_ARC) path.closeSubpath();
      prepare(true, fn != META_ARC);
      if (fn != META_ARC && (!fillBackgroundForHatch(path) || !fillDevice(path, brush()))) return true;
      strokeDevice(path, pen());
      return true;
    }
    default: return std::nullopt;
  }
}

// Polygons, polylines and pixels.
std::optional<bool> Player::playPolygons(quint16 fn, const Record& r) {
  switch (fn) {
    case META_POLYGON:
    case META_POLYLINE: {
      if (!r.hasWords(1)) return false;
      const int n = r.s(0);
      if (n < 0 || !r.hasWords(1 + 2 * qsizetype(n))) return false;
      const Held held = hold(n * kPathBytesPerPoint);
      if (!held) return true;  // past the budget the shape is left out
      QPolygonF poly;
      poly.reserve(n);
      for (int i = 0; i < n; ++i) poly << QPointF(r.s(1 + 2 * i), r.s(2 + 2 * i));
      QPainterPath path;
      path.setFillRule(dc_.polyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
      path.addPolygon(poly);
      if (fn == META_POLYGON) path.closeSubpath();
      drawPath(path, fn == META_POLYGON);
      return true;
    }
    case META_POLYPOLYGON: {
      if (!r.hasWords(1)) return false;
      const int polys = r.u(0);
      if (!r.hasWords(1 + qsizetype(polys))) return false;
      // The points of every polygon, charged before any is read: the record's size bounds
      // them, and a file of 256 MB may hold one of 64 million.
      std::int64_t points = 0;
      for (int k = 0; k < polys; ++k) points += r.u(1 + k);
      if (!r.hasWords(1 + qsizetype(polys) + 2 * points)) return false;
      const Held held = hold(points * kPathBytesPerPoint);
      if (!held) return true;  // past the budget the shape is left out
      qsizetype at = 1 + polys;
      QPainterPath path;
      path.setFillRule(dc_.polyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
      for (int k = 0; k < polys; ++k) {
        const int n = r.u(1 + k);
        if (!r.hasWords(at + 2 * qsizetype(n))) return false;
        QPolygonF poly;
        for (int i = 0; i < n; ++i)
          poly << QPointF(r.s(int(at + 2 * qsizetype{i})), r.s(int(at + 2 * qsizetype{i} + 1)));
        at += 2 * qsizetype(n);
        path.addPolygon(poly);
        path.closeSubpath();
      }
      drawPath(path, true);
      return true;
    }
    case META_SETPIXEL: {
      if (!r.hasWords(4)) return false;
      const QPointF at = point(r, 2, 3);
      if (!p_) {
        note(at);
        return true;
      }
      if (!painting()) return true;
      p_->resetTransform();
      p_->setCompositionMode(QPainter::CompositionMode_SourceOver);
      const QPointF d = map(at);
      p_->fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), colorRef(r.u32(0)));
      return true;
    }
    default: return std::nullopt;
  }
}

// Text.
std::optional<bool> Player::playText(quint16 fn, const Record& r) {
  switch (fn) {
    case META_TEXTOUT: {
      if (!r.hasWords(1)) return false;
      const int len = r.s(0);
      const qsizetype padded = (qsizetype(std::max(len, 0)) + 1) & ~qsizetype(1);
      if (len < 0 || !r.hasBytes(2, padded + 4)) return false;
      const QString text = decodeAnsi(r.data(2), len, dc_.font.charset);
      const int w = int(1 + padded / 2);
      QPointF at(r.s(w + 1), r.s(w));
      if (dc_.textAlign & 1) at = dc_.cp;
      drawText(at, text, nullptr, nullptr, false, false);
      return true;
    }
    case META_EXTTEXTOUT: {
      if (!r.hasWords(4)) return false;
      QPointF at(r.s(1), r.s(0));
      const int len = r.s(2);
      const quint16 opts = r.u(3);
      qsizetype pos = 8;
      std::optional<QRectF> box;
      if (opts & 0x0006) {  // ETO_OPAQUE or ETO_CLIPPED: a rectangle follows
        if (!r.hasBytes(pos, 8)) return false;
        box = QRectF(QPointF(r.s(4), r.s(5)), QPointF(r.s(6), r.s(7))).normalized();
        pos += 8;
      }
      if (len < 0 || !r.hasBytes(pos, len)) return false;
      const QString text = decodeAnsi(r.data(pos), len, dc_.font.charset);
      pos += (qsizetype(len) + 1) & ~qsizetype(1);
      std::vector<double> dx;
      if (r.hasBytes(pos, qsizetype(len) * 2) && len > 0) {
        for (int i = 0; i < len; ++i) dx.push_back(qFromLittleEndian<qint16>(r.data(pos + 2 * qsizetype{i})));
      }
      if (dc_.textAlign & 1) at = dc_.cp;
      drawText(at, text, dx.empty() ? nullptr : &dx, box ? &*box : nullptr, (opts & 0x0002) != 0, (opts & 0x0004) != 0);
      return true;
    }
    default: return std::nullopt;
  }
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

// ---- the reader ----

bool looksLikeWmf(const QByteArray& head) {
  const Bytes b(head);
  if (b.has(0, 4) && b.u32(0) == kPlaceableKey) return true;
  if (!b.has(0, kHeaderSize)) return false;
  const quint16 type = b.u16(0), hsize = b.u16(2);
  return (type == 1 || type == 2) && hsize == 9;
}

Reader::Reader(QByteArray data, Limits limits) : data_(std::move(data)), limits_(limits) {}

bool Reader::openPlaceable(qsizetype* at) {
  const Bytes b(data_);
  if (!b.has(0, 4) || b.u32(0) != kPlaceableKey) return true;
  if (!b.has(0, kPlaceableSize)) {
    error_ = QStringLiteral("metafile header is cut off");
    return false;
  }
  // The box and the units per inch give the natural size; the checksum is advisory.
  const qint32 left = b.s16(6), top = b.s16(8), right = b.s16(10), bottom = b.s16(12);
  const qint32 inch = b.u16(14);
  if (inch <= 0) {
    error_ = QStringLiteral("metafile has no units per inch");
    return false;
  }
  const qint32 w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) {
    error_ = QStringLiteral("metafile has an empty bounding box");
    return false;
  }
  // 32-bit arithmetic is enough: a 16-bit box side times 2540 stays below 2^31.
  const std::int32_t hw = w * 2540 / inch, hh = h * 2540 / inch;
  if (hw > limits_.maxHimetric || hh > limits_.maxHimetric) {
    error_ = QStringLiteral("metafile is larger than 10 m");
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
    return false;
  }
  const quint16 type = b.u16(at), hsize = b.u16(at + 2);
  if ((type != 1 && type != 2) || hsize != 9) {
    error_ = QStringLiteral("not a metafile");
    return false;
  }
  numObjects_ = b.u16(at + 10);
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
    if (fn == META_EOF || words < 3 || qint64(words) * 2 > b.size() - off) break;
    const Record rec(b, off, qsizetype(words) * 2);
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
    return false;
  } else {
    info_.himetricWidth = std::int32_t(hw);
    info_.himetricHeight = std::int32_t(hh);
  }
  return true;
}

bool Reader::open() {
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
  stopped_ = false;
  stopReason_.clear();
  if (!open()) return {};
  if (!size.isValid() || size.isEmpty()) size = info_.pixels;
  // Never more than the limits allow, keeping the asked shape.
  if (size.width() > limits_.maxOutputSide || size.height() > limits_.maxOutputSide)
    size = size.scaled(limits_.maxOutputSide, limits_.maxOutputSide, Qt::KeepAspectRatio);
  if (qint64(size.width()) * size.height() > limits_.maxOutputPixels) {
    const double f = std::sqrt(double(limits_.maxOutputPixels) / (double(size.width()) * size.height()));
    size = QSize(std::max(1, int(size.width() * f)), std::max(1, int(size.height() * f)));
  }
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
