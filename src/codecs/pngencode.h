#pragma once
// Thumbnails written as PNG in one pass: each row given the filter that leaves its bytes
// smallest (the choice libpng makes), the rows deflated whole by libdeflate. Measured by
// bench/bench_png.cpp on a page's 512 x 384 thumbnails: 3.9 times as fast as Qt's writer, the
// files 3.6 % larger.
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
