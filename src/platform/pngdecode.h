#pragma once
// The kind of PNG thumbnails are stored as (8-bit RGB or RGBA, not interlaced), decoded in one
// pass: the image data inflated whole by libdeflate, the rows unfiltered in place. About twice
// as fast as Qt's reader, which a page of cached thumbnails spends most of its time in. Any
// other kind of PNG is left to Qt's reader.
#include <QByteArrayView>
#include <QImage>
#include <cstdlib>
#include <optional>

namespace daxren::png {

// The Paeth predictor of filter 4 (a left, b above, c above left), which the reader undoes and
// the writer applies.
inline uchar paeth(int a, int b, int c) {
  const int p = b - c, q = a - c;
  const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
  return uchar(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// The picture, pixel for pixel what Qt's reader gives (with its plain text chunks as the
// image's text, as Qt's reader sets them), or nothing: a PNG of another kind, or
// one this decoder finds wrong in any way (Qt's reader then decides). Any bytes may be given;
// maxSide bounds the width and height before anything is allocated.
std::optional<QImage> decodeSimple(QByteArrayView file, int maxSide);

// The format Qt's PNG reader gives an 8-bit RGB (colour type 2, with no colour keyed out) or
// RGBA (6) PNG that is not interlaced: RGB32 or ARGB32. Nothing for any other kind.
std::optional<QImage::Format> colourFormat(int depth, int colour, int interlace, bool keyedOut);

// An image of the size and format given whose pixels the kernel has put in place in one step,
// rather than one page fault at a time as they are first written. A null image when the
// mapping fails; the caller then lets the decoder allocate as usual.
QImage populatedImage(int width, int height, QImage::Format format);

}  // namespace daxren::png
