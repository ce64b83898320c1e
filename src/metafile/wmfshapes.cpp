// Lines, boxes, arcs and polygons, and how a path is filled and stroked within bounds of work.
#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>
#include <limits>

#include "metafile/wmfplayer.h"

namespace daxren::wmf {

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
// A strip's cells (its pixels: kStripPixels).
constexpr double kStripCells = 4096;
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

}  // namespace daxren::wmf
