// libFuzzer target: any bytes through every JPEG path: the segment walker, the completeness
// check, the EXIF preview's search and scaled decode, the first look, the exact thumbnail and
// the full decode, each under its budget.
#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "codecs/codec.h"
#include "jpeg/jpegdecode.h"
#include "jpeg/jpegpath.h"
#include "jpeg/jpegsegments.h"

using namespace daxren;

namespace {
template <class F>
void attempt(F f) {
  try {
    const QImage img = f();
    (void)img;
  } catch (const PictureError&) {
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* d = reinterpret_cast<const uchar*>(data);
  const qint64 n = qint64(size);
  jpeg::SegmentWalker w(d, n);
  jpeg::Segment s;
  while (w.next(&s)) {
    jpeg::ScanHeader h;
    jpeg::readScanHeader(w, s, &h);
  }
  // The profile's chunks, joined: never longer than the bytes that hold them; the markers' one
  // walk finds the same, and places that lie within the file.
  const QByteArray icc = jpeg::iccProfile(d, n);
  if (icc.size() > qsizetype(size)) std::abort();
  const std::optional<jpeg::Header> markers = jpeg::readHeader(d, n);
  if (markers && (markers->icc != icc || markers->scanAt > n || markers->exifAt + markers->exifLength > n))
    std::abort();
  const QSize stored = jpeg::readHeaderSize(d, n);
  if (!stored.isValid() || stored.isEmpty()) return 0;
  // The picture service's own JPEG path, with a smaller memory budget than the program's to keep
  // the fuzzer's runs quick; the paths are the same.
  const jpeg::Header header = markers.value_or(jpeg::Header{});
  const jpeg::JpegPath path(d, n, header, stored, QImageIOHandler::TransformationRotate90, qint64(256) << 20);
  if (!path.complete()) return 0;
  bool exact = true;
  const QSize eighth = (stored / 8).expandedTo(QSize(1, 1));
  attempt([&] { return path.decode(eighth, 16, &exact); });  // a quick look, else the exact thumbnail
  attempt([&] { return path.decode(eighth, 0, &exact); });
  attempt([&] { return path.decode(QSize(), 0, &exact); });  // the full picture
  return 0;
}
