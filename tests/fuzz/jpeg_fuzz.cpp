// libFuzzer target: any bytes through every JPEG path: the segment walker, the EXIF preview's
// search and scaled decode, the first look, the exact thumbnail and the full decode, each
// under its budget.
#include <QByteArray>
#include <QImage>
#include <chrono>
#include <cstdint>

#include "platform/exifthumb.h"
#include "platform/jpegdecode.h"
#include "platform/jpegsegments.h"
#include "platform/picture.h"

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
  const jpeg::HeaderInfo info = jpeg::readHeaderInfo(d, n);
  // A smaller memory budget than the program's keeps the fuzzer's runs quick; the paths are
  // the same.
  const jpeg::Budget budget =
      jpeg::Budget::forFile(n, info.size.isValid() ? qint64(info.size.width()) * info.size.height() : 0, qint64(256) << 20);
  const QByteArray preview = exif::embeddedThumbnail(d, n);
  if (!preview.isEmpty())
    attempt([&] {
      return jpeg::decodeCovering(reinterpret_cast<const uchar*>(preview.constData()), preview.size(), 134,
                                  budget.part(std::chrono::milliseconds(250)));
    });
  attempt([&] { return jpeg::decodeFirstScan(d, n, 16, budget); });
  if (info.size.isValid() && !info.size.isEmpty())
    attempt([&] { return jpeg::decodeScaled(d, n, (info.size / 8).expandedTo(QSize(1, 1)), budget); });
  attempt([&] { return jpeg::decodeFull(d, n, budget); });
  return 0;
}
