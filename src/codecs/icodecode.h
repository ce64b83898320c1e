#pragma once
// Icons (and cursors, their twins): the first picture of the file, a bitmap with its
// transparency mask or a PNG. Its size is the one its own header gives, never the directory's
// alone, and a PNG is decoded only here, by DaxRen's own PNG reader (no text read), and only
// when that header is small enough.
#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include "codecs/codec.h"
#include "codecs/rasterdecode.h"

namespace daxren::ico {

// The largest icon picture decoded, by its own header. The format's directory can name no more
// than 256 x 256; some tools write 512 and 1024 pixel entries; nothing larger is an icon.
constexpr int kMaxSide = 1024;

struct Probe {
  QSize size;
  QString error;                           // empty when the file may be decoded
  Failure failure = Failure::NotAPicture;  // of a refusal
  qint64 decoderBytes = 0;                 // what the decoder holds besides the rows (a PNG entry's data and picture)
};
bool looksLikeIco(const uchar* d, qint64 n);
Probe probe(const uchar* d, qint64 n);
// The picture, or scaled to target (a valid size smaller than the picture's).
QImage decode(const uchar* d, qint64 n, QSize target, const raster::Checks& checks);

}  // namespace daxren::ico
