// The player's record loop and clock, the device context's state, the objects and their
// selection.
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "codecs/decodecontrol.h"
#include "metafile/wmfplayer.h"

namespace daxren::wmf {

Player::Player(Reader& r, QPainter* p, QSize out, const QRectF& frame)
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
  if (codecs::cancelled()) {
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
static codecs::FileClock playbackClock(const Limits& limits, qint64 fileBytes, qint64 pixels) {
  if (limits.maxMillis >= 0) return codecs::FileClock(std::chrono::milliseconds(limits.maxMillis));
  return codecs::FileClock::forFile(fileBytes, pixels, std::chrono::milliseconds(3000));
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

}  // namespace daxren::wmf
