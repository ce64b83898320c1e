#pragma once
// A full-size JPEG decode straight into 32-bit pixels: the viewer's pictures are the largest
// the program decodes, and Qt's reader writes 24-bit rows and converts each one afterwards.
#include <QImage>
#include <QtGlobal>

namespace daxren::jpeg {

// The picture as stored (no turn applied), RGB32 for colour and Grayscale8 for grey; a null
// image for a kind this path leaves to Qt's reader (CMYK). Throws PictureError when libjpeg
// stops on the data.
QImage decodeFull(const uchar* data, qint64 size);

// A progressive JPEG's first look: only the scans that bring every component's DC
// coefficients are read (libjpeg's buffered-image mode), and the picture is made from them at
// an eighth of its stored size, where each block gives one pixel, so it differs from the exact
// eighth only in fine shades. A null image when the file is not progressive, when the eighth's
// long side would be under minLongSide, when its colour is of a kind left to Qt's reader, or
// when libjpeg stops on the data: the caller then decodes the usual way.
QImage decodeFirstScan(const uchar* data, qint64 size, int minLongSide);

}  // namespace daxren::jpeg
