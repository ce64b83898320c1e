#pragma once
// Device-independent bitmaps: the pixels of a BMP file, of an icon's bitmap entries and of a
// metafile's bitmap records. Every field is read through bounds-checked reads, the size is
// checked before anything is allocated, and rows go to a raster::RowSink, so a thumbnail
// never holds the whole picture.
#include <QByteArray>
#include <QImage>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <vector>

#include "platform/picture.h"
#include "platform/rasterdecode.h"

namespace daxren::dib {

struct Options {
  // 32-bit rows without bit fields carry alpha (an icon's); a BMP file's fourth byte is padding.
  bool alpha32 = false;
  // The height counts two bitmaps, the picture and its transparency mask below it (an icon's).
  bool withMask = false;
  // Where a BMP file's header says the pixels start, counted from the bitmap header (0: not
  // said). An OS/2 bitmap's palette has no count of its own: it holds what fits before them.
  qint64 pixelsAt = 0;
};

struct Header {
  int width = 0, height = 0;  // the picture's, positive
  bool topDown = false;
  int bpp = 0;
  quint32 compression = 0;  // 0 rows, 1 RLE8, 2 RLE4, 3 and 6 bit fields
  quint32 masks[4] = {0, 0, 0, 0};
  bool alpha = false;
  std::vector<QRgb> palette;  // 256 entries for bpp <= 8 (missing ones black)
  qsizetype bitsAt = 0;       // where the pixels start when nothing says otherwise
  Options options;
  bool runLength() const { return compression == 1 || compression == 2; }
  qint64 stride() const { return ((qint64(width) * bpp + 31) / 32) * 4; }
  qint64 maskStride() const { return ((qint64(width) + 31) / 32) * 4; }
};

// Reads the header at d (its first bytes are the header's size); the reason when unsound.
Refusal parseHeader(const uchar* d, qsizetype n, const Options& options, Header* h);
// Whether `bytes` bytes of pixel data hold the whole picture (rows, and an icon's mask).
bool complete(const Header& h, qint64 bytes);
// How many pixels `bytes` bytes of pixel data could hold at most: every row when they are
// plain rows; run-length data gives at most 255 pixels for a two-byte run, 128 a byte (the
// escapes that skip pixels can skip further, but a picture of skipped pixels is none).
qint64 justifiedPixels(const Header& h, qint64 bytes);
// The pixels at bits (n bytes) into the sink, which is of the header's size.
void decode(const Header& h, const uchar* bits, qint64 n, raster::RowSink& sink, const raster::Checks& checks);

}  // namespace daxren::dib

namespace daxren::bmp {

struct Probe {
  QSize size;
  QString error;                           // empty when the file may be decoded
  Failure failure = Failure::NotAPicture;  // of a refusal
  bool complete = false;                   // every row is there (run-length data is judged while decoded)
  qint64 justified = 0;                    // pixels its bytes could hold
};
bool looksLikeBmp(const uchar* d, qint64 n);
Probe probe(const uchar* d, qint64 n);
// The picture, or scaled to target (a valid size smaller than the picture's).
QImage decode(const uchar* d, qint64 n, QSize target, const raster::Checks& checks);

// The colours a version 4 or 5 header describes: the profile it embeds (within the file), or
// for a calibrated one its primaries and curves (in the colour service's terms). Empty for
// sRGB, for the system's own space, for a linked profile (a path DaxRen does not follow) and
// for fields that make no space.
struct ColourSpace {
  QByteArray profile;
  bool calibrated = false;
  double primaries[9] = {};  // the red, green and blue ends, X Y Z each
  double gamma[3] = {};
};
ColourSpace colourSpace(const uchar* d, qint64 n);

}  // namespace daxren::bmp
