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

}  // namespace daxren::jpeg
