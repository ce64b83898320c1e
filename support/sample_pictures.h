#pragma once
// Small pictures of every type, written in memory for the tests.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QList>

namespace daxren::test::samples {

inline QByteArray encode(const QImage& img, const char* format, int quality = -1) {
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  img.save(&b, format, quality);
  return out;
}

inline QImage filled(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(c);
  return img;
}

// A GIF of several frames, each one colour. LZW with a clear code before every pixel keeps
// all codes 3 bits wide, so the writer needs no code table.
inline QByteArray gif(int w, int h, const QList<int>& frameColours) {
  QByteArray g("GIF89a");
  auto u16 = [&](int v) { g.append(char(v & 0xFF)).append(char(v >> 8)); };
  u16(w);
  u16(h);
  g.append(char(0xF1)).append(char(0)).append(char(0));
  const uchar palette[12] = {255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 255};  // red, blue, green, white
  g.append(reinterpret_cast<const char*>(palette), 12);
  for (int colour : frameColours) {
    g.append("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);
    g.append(char(0x2C));
    u16(0);
    u16(0);
    u16(w);
    u16(h);
    g.append(char(0));
    g.append(char(2));  // minimum code size
    QByteArray bits;
    quint32 acc = 0;
    int n = 0;
    auto put = [&](int code) {
      acc |= quint32(code) << n;
      n += 3;
      while (n >= 8) {
        bits.append(char(acc & 0xFF));
        acc >>= 8;
        n -= 8;
      }
    };
    for (int i = 0; i < w * h; ++i) {
      put(4);
      put(colour);
    }
    put(5);
    if (n > 0) bits.append(char(acc & 0xFF));
    for (int i = 0; i < bits.size(); i += 255) {
      const QByteArray chunk = bits.mid(i, 255);
      g.append(char(chunk.size())).append(chunk);
    }
    g.append(char(0));
  }
  g.append(char(0x3B));
  return g;
}

// A JPEG that carries an EXIF orientation tag (1 to 8) in an APP1 segment right after SOI.
inline QByteArray withOrientation(const QByteArray& jpeg, int orientation) {
  QByteArray tiff("MM\0*\0\0\0\x08", 8);       // big-endian TIFF, IFD at 8
  tiff.append("\0\x01", 2);                    // one entry
  tiff.append("\x01\x12\0\x03\0\0\0\x01", 8);  // Orientation, SHORT, count 1
  tiff.append(char(0)).append(char(orientation)).append("\0\0", 2);
  tiff.append("\0\0\0\0", 4);  // no next IFD
  QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
  const qsizetype len = app1.size() + 2;
  QByteArray seg("\xFF\xE1", 2);
  seg.append(char(len >> 8)).append(char(len & 0xFF)).append(app1);
  return jpeg.left(2) + seg + jpeg.mid(2);
}

// A JPEG that carries a camera's preview (thumb, JPEG bytes) in its EXIF block, with an
// orientation tag, as IFD1's JPEGInterchangeFormat the way cameras store it.
inline QByteArray withExifThumbnail(const QByteArray& jpeg, const QByteArray& thumb, int orientation = 1) {
  auto u16 = [](QByteArray& b, int v) { b.append(char(v >> 8)).append(char(v & 0xFF)); };
  auto u32 = [&](QByteArray& b, quint32 v) {
    u16(b, int(v >> 16));
    u16(b, int(v & 0xFFFF));
  };
  auto entry = [&](QByteArray& b, int tag, int type, quint32 value) {
    u16(b, tag);
    u16(b, type);
    u32(b, 1);
    if (type == 3) {  // a SHORT sits in the first two bytes of the value field
      u16(b, int(value));
      u16(b, 0);
    } else {
      u32(b, value);
    }
  };
  QByteArray tiff("MM\0*\0\0\0\x08", 8);  // big-endian TIFF, IFD0 at 8
  u16(tiff, 1);
  entry(tiff, 0x0112, 3, quint32(orientation));
  u32(tiff, 26);  // IFD1 follows
  u16(tiff, 3);
  entry(tiff, 0x0103, 3, 6);   // Compression: JPEG
  entry(tiff, 0x0201, 4, 68);  // JPEGInterchangeFormat: right after IFD1
  entry(tiff, 0x0202, 4, quint32(thumb.size()));
  u32(tiff, 0);
  tiff.append(thumb);
  QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
  QByteArray seg("\xFF\xE1", 2);
  u16(seg, int(app1.size() + 2));
  return jpeg.left(2) + seg + app1 + jpeg.mid(2);
}

// A progressive JPEG (Qt's writer, progressive scans).
inline QByteArray progressive(const QImage& img, int quality = 85) {
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  QImageWriter w(&b, "jpeg");
  w.setQuality(quality);
  w.setProgressiveScanWrite(true);
  w.write(img);
  return out;
}

}  // namespace daxren::test::samples
