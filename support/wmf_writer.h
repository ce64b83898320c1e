#pragma once
// Writes Windows Metafile records for tests and the fuzz corpus: a placeable or a standard
// header, then records built from 16-bit words and bytes; and the metafiles made to hurt a
// reader (hostileMetafiles).
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace daxren::test {

class WmfWriter {
 public:
  struct Params {
    QByteArray bytes;
    Params& w(int v) {
      char b[2];
      qToLittleEndian<quint16>(quint16(qint16(v)), b);
      bytes.append(b, 2);
      return *this;
    }
    Params& dw(quint32 v) {
      char b[4];
      qToLittleEndian<quint32>(v, b);
      bytes.append(b, 4);
      return *this;
    }
    Params& raw(const QByteArray& b) {
      bytes.append(b);
      if (bytes.size() % 2) bytes.append('\0');
      return *this;
    }
    Params& color(QColor c) { return dw(quint32(c.red()) | quint32(c.green()) << 8 | quint32(c.blue()) << 16); }
  };

  // A record of this function with these parameters; sizeWords overrides the size field.
  WmfWriter& rec(quint16 fn, const Params& p = {}, qint64 sizeWords = -1) {
    const qint64 words = sizeWords >= 0 ? sizeWords : 3 + p.bytes.size() / 2;
    char b[6];
    qToLittleEndian<quint32>(quint32(words), b);
    qToLittleEndian<quint16>(fn, b + 4);
    records.append(b, 6);
    records.append(p.bytes);
    return *this;
  }

  WmfWriter& windowOrg(int x, int y) { return rec(0x020B, Params().w(y).w(x)); }
  WmfWriter& windowExt(int x, int y) { return rec(0x020C, Params().w(y).w(x)); }
  WmfWriter& mapMode(int m) { return rec(0x0103, Params().w(m)); }
  WmfWriter& bkMode(int m) { return rec(0x0102, Params().w(m)); }
  WmfWriter& pen(int style, int width, QColor c) { return rec(0x02FA, Params().w(style).w(width).w(0).color(c)); }
  WmfWriter& brush(int style, QColor c, int hatch = 0) { return rec(0x02FC, Params().w(style).color(c).w(hatch)); }
  WmfWriter& select(int i) { return rec(0x012D, Params().w(i)); }
  WmfWriter& remove(int i) { return rec(0x01F0, Params().w(i)); }
  WmfWriter& rectangle(QRect r) { return rec(0x041B, Params().w(r.bottom()).w(r.right()).w(r.top()).w(r.left())); }
  WmfWriter& ellipse(QRect r) { return rec(0x0418, Params().w(r.bottom()).w(r.right()).w(r.top()).w(r.left())); }
  WmfWriter& moveTo(int x, int y) { return rec(0x0214, Params().w(y).w(x)); }
  WmfWriter& lineTo(int x, int y) { return rec(0x0213, Params().w(y).w(x)); }
  WmfWriter& polygon(const QList<QPoint>& pts, qint16 count = -1) {
    Params p;
    p.w(count >= 0 ? count : int(pts.size()));
    for (const QPoint& q : pts) p.w(q.x()).w(q.y());
    return rec(0x0324, p);
  }
  WmfWriter& textColor(QColor c) { return rec(0x0209, Params().color(c)); }
  WmfWriter& font(int height, int weight, const char* face) {
    Params p;
    p.w(height).w(0).w(0).w(0).w(weight);
    p.bytes.append(QByteArray(8, '\0'));
    QByteArray f(face);
    f.resize(32, '\0');
    p.raw(f);
    return rec(0x02FB, p);
  }
  WmfWriter& textOut(int x, int y, const QByteArray& s, qint16 length = -1) {
    Params p;
    p.w(length >= 0 ? length : int(s.size())).raw(s).w(y).w(x);
    return rec(0x0521, p);
  }
  // StretchDIBits of a whole DIB onto a destination rectangle.
  WmfWriter& stretchDib(QRect dst, const QByteArray& dib, int srcW, int srcH) {
    Params p;
    p.dw(0x00CC0020).w(0).w(srcH).w(srcW).w(0).w(0).w(dst.height()).w(dst.width()).w(dst.top()).w(dst.left());
    p.raw(dib);
    return rec(0x0F43, p);
  }

  // A placeable file: box and units per inch, then the standard header and the records.
  QByteArray placeable(QRect box, int inch, int objects = 16) const {
    QByteArray out;
    Params h;
    h.dw(0x9AC6CDD7)
        .w(0)
        .w(box.left())
        .w(box.top())
        .w(box.left() + box.width())
        .w(box.top() + box.height())
        .w(inch)
        .dw(0);
    quint16 sum = 0;
    for (int i = 0; i < 10; ++i) sum ^= qFromLittleEndian<quint16>(h.bytes.constData() + 2 * qsizetype{i});
    h.w(sum);
    out.append(h.bytes);
    out.append(standard(objects));
    return out;
  }
  QByteArray standard(int objects = 16) const {
    QByteArray body = records;
    body.append(QByteArray("\x03\x00\x00\x00\x00\x00", 6));  // end of file
    Params h;
    h.w(1).w(9).w(0x0300).dw(quint32(9 + body.size() / 2)).w(objects).dw(0).w(0);
    return h.bytes + body;
  }

  QByteArray records;
};

// A DIB: BITMAPINFOHEADER, palette when bpp <= 8, rows bottom-up, 4-byte aligned. pixel(x, y)
// gives a palette index (bpp <= 8) or a colour.
inline QByteArray dib(int w, int h, int bpp, const QList<QColor>& palette,
                      const std::function<quint32(int, int)>& pixel, int compression = 0,
                      const QByteArray& rleData = {}) {
  QByteArray out;
  WmfWriter::Params p;
  const int stride = ((w * bpp + 31) / 32) * 4;
  QByteArray bits;
  if (compression) {
    bits = rleData;
  } else {
    for (int y = h - 1; y >= 0; --y) {
      QByteArray row(stride, '\0');
      for (int x = 0; x < w; ++x) {
        const quint32 v = pixel(x, y);
        if (bpp == 1)
          row[x / 8] = char(row[x / 8] | (v ? 0x80 >> (x % 8) : 0));
        else if (bpp == 4)
          row[x / 2] = char(row[x / 2] | (x % 2 ? v : v << 4));
        else if (bpp == 8)
          row[x] = char(v);
        else if (bpp == 24)
          row[3 * qsizetype{x}] = char(v & 0xFF), row[3 * qsizetype{x} + 1] = char(v >> 8),
                  row[3 * qsizetype{x} + 2] = char(v >> 16);
        else if (bpp == 32)
          qToLittleEndian<quint32>(v, row.data() + 4 * qsizetype{x});
      }
      bits.append(row);
    }
  }
  p.dw(40).dw(quint32(w)).dw(quint32(h)).w(1).w(bpp).dw(quint32(compression)).dw(quint32(bits.size())).dw(0).dw(0);
  p.dw(quint32(palette.size())).dw(0);
  for (const QColor& c : palette)
    p.bytes.append(char(c.blue())).append(char(c.green())).append(char(c.red())).append('\0');
  p.bytes.append(bits);
  return p.bytes;
}

// A DIBCREATEPATTERNBRUSH record of an 8-bit run-length bitmap of w x h pixels: its palette
// (two colours at most) and its run-length data as given.
inline WmfWriter::Params rlePatternBrush(int w, int h, const QList<QColor>& palette, const QByteArray& data) {
  WmfWriter::Params p;
  p.w(5).w(0);  // BS_DIBPATTERN, its colours in the bitmap
  p.dw(40).dw(quint32(w)).dw(quint32(h)).w(1).w(8).dw(1).dw(quint32(data.size())).dw(0).dw(0);
  p.dw(quint32(palette.size())).dw(0);
  for (const QColor& c : palette) p.color(c);
  return p.raw(data);
}

// Run-length data of w x h pixels whose rows alternate between palette entries 0 and 1: runs of
// 255 pixels, an end of line after each row, an end of bitmap at the end.
inline QByteArray stripedRle(int w, int h) {
  QByteArray d;
  for (int y = 0; y < h; ++y) {
    for (int left = w; left > 0; left -= 255) d.append(char(std::min(left, 255))).append(char(y & 1));
    d.append('\0').append('\0');
  }
  return d.append('\0').append('\1');
}

// Metafiles made to hurt a reader, by name, each small for what it asks:
//   wmf-rle-brush-8192     102 bytes: one pattern brush whose run-length bitmap declares
//                          8,192 x 8,192 pixels and holds none (its data is an end of bitmap).
//   wmf-rle-brush-8192-x2  158 bytes: two such brushes, both kept in the object table.
//   wmf-many-brushes       5.7 MB: 140 pattern brushes of 2,048 x 2,048 striped pixels, each a
//                          sound bitmap (102 pixels a byte of its data), 16 MB each once decoded:
//                          2.2 GB together in the object table.
//   wmf-heavy-record       4 KB: one filled polygon of 1,000 points zigzagging between the top
//                          and the bottom of a picture of 2,048 x 2,048 pixels: a single record
//                          whose long, steep edges cost the anti-aliasing rasterizer about the
//                          square of their length.
inline std::vector<std::pair<QString, QByteArray>> hostileMetafiles() {
  std::vector<std::pair<QString, QByteArray>> out;
  const QByteArray none("\0\1", 2);  // run-length data that ends at once
  for (int brushes : {1, 2}) {
    WmfWriter w;
    for (int i = 0; i < brushes; ++i) w.rec(0x0142, rlePatternBrush(8192, 8192, {Qt::red}, none));
    out.emplace_back(brushes == 1 ? QStringLiteral("wmf-rle-brush-8192") : QStringLiteral("wmf-rle-brush-8192-x2"),
                     w.placeable({0, 0, 1000, 1000}, 1000));
  }
  {
    constexpr int kBrushes = 140;
    const QByteArray stripes = stripedRle(2048, 2048);
    WmfWriter w;
    w.windowOrg(0, 0).windowExt(1000, 1000);
    for (int i = 0; i < kBrushes; ++i) w.rec(0x0142, rlePatternBrush(2048, 2048, {Qt::red, Qt::blue}, stripes));
    w.select(0).rectangle({0, 0, 1000, 1000});  // painted with the first brush
    out.emplace_back(QStringLiteral("wmf-many-brushes"), w.placeable({0, 0, 1000, 1000}, 1000, kBrushes + 1));
  }
  {
    constexpr int kPoints = 1000, kSide = 2048;
    WmfWriter w;
    w.windowOrg(0, 0).windowExt(kSide, kSide).brush(0, Qt::red).select(0);
    QList<QPoint> zigzag;
    for (int i = 0; i < kPoints; ++i) zigzag.append(QPoint(i * kSide / kPoints, (i & 1) ? 0 : kSide));
    w.polygon(zigzag);
    out.emplace_back(QStringLiteral("wmf-heavy-record"), w.placeable({0, 0, kSide, kSide}, 96));
  }
  return out;
}

}  // namespace daxren::test
