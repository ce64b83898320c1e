#pragma once
// Thumbnails written as PNG in one pass: each row given the filter that leaves its bytes
// smallest (the choice libpng makes), the rows deflated whole by libdeflate. About twice as fast
// as Qt's writer, at nearly the same size, for a wall's worth of thumbnails a page.
#include <QByteArray>
#include <QByteArrayView>
#include <QImage>

namespace daxren::png {

// The picture as a PNG of 8-bit RGB, or RGBA (not premultiplied) when it has an alpha channel:
// the signature, the header, the image data and the end, no other chunk. Empty for a null
// picture or one too large to hold.
QByteArray encode(const QImage& image);

// One chunk appended to out: its length, the type's four letters, the body and their CRC.
void appendChunk(QByteArray& out, QByteArrayView type, QByteArrayView body);

}  // namespace daxren::png
