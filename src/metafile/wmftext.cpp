// Text: the records, their fonts, and glyphs drawn within bounds of work.
#include <QtEndian>
#include <algorithm>
#include <cmath>

#include "metafile/wmfplayer.h"

namespace daxren::wmf {

namespace {

// Text drawn at once: its characters times their size in pixels (at least 64, where Qt's glyph
// cache ends); larger glyphs than kDirectGlyphPx are filled as paths.
constexpr double kTextWork = double(1 << 18);
constexpr double kDirectGlyphPx = 512;

}  // namespace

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

}  // namespace daxren::wmf
