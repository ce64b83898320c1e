#pragma once
// The metafile reader's own (not part of wmfreader.h): the record functions it plays, the
// bounds-checked reads of the file and of one record's parameters, and the parameters' kinds.
#include <QByteArray>
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QtEndian>
#include <QtGlobal>

namespace daxren::wmf {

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

inline QColor colorRef(quint32 c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// A record's point and rectangle parameters, by the indexes of their words.
inline QPointF point(const Record& r, int yi, int xi) { return QPointF(r.s(xi), r.s(yi)); }
inline QRectF rectLTRB(const Record& r, int bottom, int right, int top, int left) {
  return QRectF(QPointF(r.s(left), r.s(top)), QPointF(r.s(right), r.s(bottom))).normalized();
}

// ANSI text as the common Windows code page; the rest of the high half as Latin-1 (wmftext.cpp).
QString decodeAnsi(const uchar* s, qsizetype n, int charset);

}  // namespace daxren::wmf
