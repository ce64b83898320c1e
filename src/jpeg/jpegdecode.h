#pragma once
// Every decode of a JPEG's pixels, driven through libjpeg under one budget: the viewer's full
// picture straight into 32-bit pixels, the exact thumbnail at the scale Qt's reader would
// choose (reading only the scans that scale uses), a camera preview at the smallest scale that
// covers the slot, and a progressive file's first scans.
#include <QImage>
#include <QSize>
#include <QtGlobal>

#include <chrono>

#include "codecs/fileclock.h"

namespace daxren::jpeg {

// What one file's decode may spend. A file from outside may be made to cost far more than its
// size suggests: a progressive file can hold thousands of empty scans, each of which walks
// every block of the picture, and a header of a hundred bytes can declare a picture whose
// coefficient buffer takes gigabytes. A decode over any of these ends with PictureError.
struct Budget {
  // Real progressive files have about ten scans; encoders that tune their scans use a few
  // dozen. 256 is the limit a reviewed decoder (nvImageCodec) ships with.
  static constexpr int kMaxScans = 256;
  // A slow build's more clock (codecs::FileClock::kSlowdown).
  static constexpr double kSlowdown = codecs::FileClock::kSlowdown;

  int maxScans = kMaxScans;
  // libjpeg's own memory (chiefly a progressive picture's coefficient buffer, 128 bytes a
  // block) and the pixels the decode writes, together.
  qint64 memoryBytes = 0;
  // The file's clock (codecs::FileClock::forFile, of the file's bytes and the frame's pixels):
  // the decoding thread's whole processor time, user and system. A hostile file buys little
  // time with its bytes: its scans must hold a bit a block.
  codecs::FileClock clock;

  static Budget forFile(qint64 fileBytes, qint64 framePixels, qint64 memoryBytes);
  // The same limits with at most this much of the clock: a part of a decode that may fail
  // without failing the rest (a camera's preview).
  Budget part(std::chrono::milliseconds most) const;
  // Out of time, or no longer wanted by whoever asked for the decode: either way it ends.
  bool overTime() const { return clock.overTime(); }
};

// The header's picture size as stored; invalid when libjpeg cannot read the header.
QSize readHeaderSize(const uchar* data, qint64 size);

// Each of these throws PictureError when libjpeg stops on the data, when the scans after the
// header are too short to hold the blocks it declares (every block costs at least one bit),
// or when the decode runs over its budget.

// The picture as stored (no turn applied), RGB32 for colour and CMYK (converted as Qt's
// reader converts it), Grayscale8 for grey.
// With an RGB profile, the rows are taken to sRGB through it while the decode goes on.
QImage decodeFull(const uchar* data, qint64 size, const Budget& budget, const QByteArray& profile = {});

// The exact thumbnail of target's size (stored orientation), pixel for pixel as Qt's reader
// decodes it with that scaled size: libjpeg at the reader's M/8 scale, then scaled smoothly.
// A progressive file reads only the scans whose coefficients that scale uses: at an eighth, a
// component with one pixel per block needs its DC coefficients alone, and its AC scans (most
// of a file) are left out, unless its scans leave some low coefficient short of full precision
// (the reader would then smooth the blocks).
QImage decodeScaled(const uchar* data, qint64 size, QSize target, const Budget& budget);

// At the smallest of libjpeg's M/8 scales whose long side covers minLongSide (the picture's
// own size when none does): a camera's preview for a slot.
QImage decodeCovering(const uchar* data, qint64 size, int minLongSide, const Budget& budget);

// A progressive JPEG's first look: only the scans that bring every component's DC
// coefficients are read (libjpeg's buffered-image mode), and the picture is made from them at
// an eighth of its stored size, where each block gives one pixel, so it differs from the exact
// eighth only in fine shades. A null image when the file is not progressive or when the
// eighth's long side would be under minLongSide: the caller then decodes the usual way.
QImage decodeFirstScan(const uchar* data, qint64 size, int minLongSide, const Budget& budget);

}  // namespace daxren::jpeg
