#pragma once
// DaxRen's PNG reader, the only one that sees PNG bytes from outside (an icon's PNG entries and
// every file of the shared thumbnail cache). It reads only the chunks a picture needs (the
// header, the palette, the transparency, the image data, the end) and, of the text chunks, only
// the keys its caller names; compressed text is inflated only for those keys and only up to
// kMaxValueBytes, and every text chunk counts against kMaxTextChunks and kMaxTextBytes whatever
// its key. No text is ever put in the picture. Every kind of PNG is read (grey, grey and alpha,
// palette, RGB, RGBA; 1 to 16 bits a sample; interlaced), its pixels as Qt's reader gives them
// once made 8 bits a channel.
#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace daxren::png {

// The Paeth predictor of filter 4 (a left, b above, c above left), which the reader undoes and
// the writer applies.
inline uchar paeth(int a, int b, int c) {
  const int p = b - c, q = a - c;
  const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
  return uchar(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// The caps on text. A thumbnail's keys are a few short values; the longest is a URI, and the
// longest path the system takes (4,096 bytes) escaped byte for byte is 12 KB.
inline constexpr int kMaxTextChunks = 64;                         // of any key, compressed or not
inline constexpr qsizetype kMaxTextBytes = qsizetype(256) << 10;  // their stored bodies together
inline constexpr qsizetype kMaxValueBytes = qsizetype(16) << 10;  // one wanted value, inflated

struct Header {
  quint32 width = 0, height = 0;
  uchar depth = 0, colour = 0, interlace = 0;
};

// Why a PNG is not read. TextCap: its text chunks break a cap above; the file may be sound but
// is not worth its cost.
enum class Fault { None, NotPng, Damaged, TooLarge, TextCap };

// A wanted key's value (Latin-1 or UTF-8 bytes as stored, inflated when compressed) and the
// chunk that holds it.
struct Text {
  int key = -1;  // index into the keys asked for
  QByteArray value;
  qsizetype chunkAt = 0, chunkBytes = 0;
};

// What one walk over the chunks found: views into the file walked, which must outlive it.
struct Walk {
  Fault fault = Fault::None;
  Header header;
  QByteArrayView palette, transparency;
  qsizetype firstData = 0;  // where the first IDAT chunk starts
  qsizetype dataBytes = 0;  // all IDAT bodies together
  std::vector<Text> texts;  // of the keys asked for, in file order
  qsizetype end = 0;        // just past IEND
  bool ok() const { return fault == Fault::None; }
};

// Walks the file's chunks with every length checked: the signature, the header first (a width
// and height within 1..maxSide), the critical chunks' CRCs, the palette and transparency before
// the image data, one run of IDAT chunks, IEND. Nothing is allocated but the wanted texts.
Walk walk(QByteArrayView file, int maxSide, const std::vector<std::string_view>& keys = {});

// What decode holds at most for a walked file: the image data gathered, its rows inflated, the
// picture.
qint64 heldBytes(const Walk& w);

// The picture of a file walk accepted: RGB32 when nothing in it can be transparent, else
// ARGB32. checks() runs between the steps and every few rows and may throw to end the decode.
// A null image for data that does not inflate into exactly the rows the header declares (or a
// filter type past 4).
QImage decode(QByteArrayView file, const Walk& w, const std::function<void()>& checks = {});

// An image of the size and format given whose pixels the kernel has put in place in one step,
// rather than one page fault at a time as they are first written. A null image when the
// mapping fails; the caller then lets the decoder allocate as usual.
QImage populatedImage(int width, int height, QImage::Format format);

}  // namespace daxren::png
