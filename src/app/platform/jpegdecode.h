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

// A progressive JPEG decoded scaled for a thumbnail of target's size (stored orientation),
// pixel for pixel as Qt's reader decodes it with that scaled size, but reading only the scans
// whose coefficients that scale uses: at an eighth, a component with one pixel per block needs
// its DC coefficients alone, and its AC scans (most of a file) are left out. A null image when
// the file is not progressive, when no scan can be left out, when its scans leave some
// coefficient short of its full precision (the reader would then smooth the blocks), when
// its colour is left to Qt's reader, or when libjpeg stops on the data: the caller then
// decodes the usual way.
QImage decodeProgressiveScaled(const uchar* data, qint64 size, QSize target);

}  // namespace daxren::jpeg
