#pragma once
// GIF pictures, first frame: the logical screen with the first image drawn on it, decoded
// with bounds-checked reads, its size checked before anything is allocated, and its rows sent
// to a raster::RowSink as the LZW data gives them.
#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include "codecs/codec.h"
#include "codecs/rasterdecode.h"

namespace daxren::gif {

// The most pixels a byte of LZW data is taken to hold. Measured on a flat 10,000 x 8,000
// picture of one colour, the best case of every encoder: gifsicle 1.93 -O3 1,527, ImageMagick
// 6.9 1,461, Pillow 9.4 1,355, our own test encoder 1,480 (all clear their table when it is
// full, as common encoders do); one that never clears reaches about 2,650. 1,600 takes every
// one of them with a margin and still refuses the never-clearing kind, and a real picture over
// 64 megapixels has detail and compresses far less.
constexpr qint64 kPixelsPerByte = 1600;

struct Probe {
  QSize size;                              // the picture: the logical screen, grown to hold the first image
  QString error;                           // empty when the file may be decoded
  Failure failure = Failure::NotAPicture;  // of a refusal
  qint64 justified = 0;
};
bool looksLikeGif(const uchar* d, qint64 n);
Probe probe(const uchar* d, qint64 n);
// The picture, or scaled to target (a valid size smaller than the picture's).
QImage decode(const uchar* d, qint64 n, QSize target, const raster::Checks& checks);

}  // namespace daxren::gif
