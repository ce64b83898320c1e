#pragma once
// Bitmaps' pixels: device-independent bitmaps (a BMP file's, an icon's bitmap entries, a
// metafile's bitmap records and DIB pattern brushes) and the device-dependent bitmaps of a
// metafile's older records (deviceBitmap). Every field is read through bounds-checked reads,
// the header's size is checked before the pixels are allocated (the memory rule and the
// caller's own limits are the caller's), and rows go to a raster::RowSink, so a thumbnail never
// holds the whole picture.
#include <QByteArray>
#include <QImage>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <vector>

#include "codecs/codec.h"
#include "codecs/rasterdecode.h"

namespace daxren::dib {

struct Options {
  // 32-bit rows without bit fields carry alpha (an icon's); a BMP file's fourth byte is padding.
  bool alpha32 = false;
  // The height counts two bitmaps, the picture and its transparency mask below it (an icon's).
  bool withMask = false;
  // Where a BMP file's header says the pixels start, counted from the bitmap header (0: not
  // said). An OS/2 bitmap's palette has no count of its own: it holds what fits before them.
  qint64 pixelsAt = 0;
  // A metafile's DIB_PAL_COLORS: each palette entry is a 16-bit index into the palette the
  // metafile has selected (`selected`, null when none); an index it has no entry for is the
  // grey of its low byte.
  bool paletteIndices = false;
  const std::vector<QRgb>* selected = nullptr;
  // Colour bit fields spread over the whole range (a 5-bit 31 is 255), as the metafile player
  // has always drawn its bitmaps, instead of moved to the top of 8 bits.
  bool fullRangeColours = false;
  // The colour of the pixels run-length data skips: transparent for a BMP file, where skipped
  // rows then cost nothing; a metafile's bitmap is drawn black there, every row given.
  QRgb skipped = 0;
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
  qint64 rowBytes = 0;        // a device-dependent bitmap's own row width; 0: 4-byte aligned rows
  Options options;
  bool runLength() const { return compression == 1 || compression == 2; }
  qint64 stride() const { return rowBytes > 0 ? rowBytes : ((qint64(width) * bpp + 31) / 32) * 4; }
  qint64 maskStride() const { return ((qint64(width) + 31) / 32) * 4; }
};

// Reads the header at d (its first bytes are the header's size); the reason when unsound.
Refusal parseHeader(const uchar* d, qsizetype n, const Options& options, Header* h);
// The header of a device-dependent bitmap of the old kind (a metafile's BITMAP16): rows of
// rowBytes from the top, 1 bit black and white, 8 bits grey, 24 and 32 bits blue, green and red.
// The reason when unsound (rows too narrow for their pixels included).
QString deviceBitmap(int width, int height, int bpp, qint64 rowBytes, Header* h);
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
