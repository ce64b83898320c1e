// libFuzzer target: any bytes through the bitmap, GIF and icon decoders: the header checks (the
// memory rule included) and, for what they let through, the thumbnail and the full picture;
// and through DaxRen's PNG reader as the thumbnail cache runs it (its keys read, within the
// text caps), whose pictures must be Qt's reader's wherever both read a file; and through the
// colour service: a bitmap's profile or calibrated header, and bytes that begin as a profile.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codecs/bmpdecode.h"
#include "codecs/codec.h"
#include "codecs/colour.h"
#include "codecs/gifdecode.h"
#include "codecs/icodecode.h"
#include "codecs/pngdecode.h"
#include "codecs/rasterdecode.h"

using namespace daxren;

namespace {
template <class Decode>
void attempt(const uchar* d, qint64 n, QSize size, qint64 justified, Decode decode) {
  const qint64 pixels = qint64(size.width()) * size.height();
  // Pictures past the memory rule are refused by the service before decoding; the largest are
  // left out here only to keep each run quick.
  if (size.isEmpty() || !raster::plausible(pixels, justified) || pixels > (qint64(16) << 20)) return;
  for (const QSize target : {QSize(std::min(size.width(), 37), std::min(size.height(), 23)), QSize()}) {
    try {
      const raster::Checks checks(n, pixels);
      const QImage img = decode(d, n, target, checks);
      if (img.size() != (target.isValid() ? target : size)) std::abort();  // the size checked is the size made
    } catch (const PictureError&) {
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QGuiApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "raster_fuzz";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
  const auto* d = reinterpret_cast<const uchar*>(data);
  const qint64 n = qint64(size);
  // A few pixels through whatever colour space the bytes describe; nothing to check but that
  // the profile's reading stays within its bounds.
  QImage swatch(8, 2, QImage::Format_RGB32);
  swatch.fill(0xFF336699);
  if (bmp::looksLikeBmp(d, n)) {
    const bmp::Probe p = bmp::probe(d, n);
    if (p.error.isEmpty() && p.complete) attempt(d, n, p.size, p.justified, bmp::decode);
    const bmp::ColourSpace space = bmp::colourSpace(d, n);
    if (!space.profile.isEmpty()) colour::toSrgb(swatch, space.profile);
    if (space.calibrated) colour::toSrgb(swatch, colour::calibratedRgb(space.primaries, space.gamma));
  } else if (n >= 132 && std::memcmp(d + 36, "acsp", 4) == 0) {
    colour::toSrgb(swatch, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  } else if (gif::looksLikeGif(d, n)) {
    const gif::Probe p = gif::probe(d, n);
    if (p.error.isEmpty()) attempt(d, n, p.size, p.justified, gif::decode);
  } else if (ico::looksLikeIco(d, n)) {
    const ico::Probe p = ico::probe(d, n);
    if (p.error.isEmpty()) attempt(d, n, p.size, 0, ico::decode);
  } else {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const png::Walk walk = png::walk(bytes, 1024, {"Thumb::URI", "Thumb::MTime", "Thumb::Size"});
    if (!walk.ok()) return 0;
    for (const png::Text& t : walk.texts)
      if (t.value.size() > png::kMaxValueBytes) std::abort();
    const raster::Checks checks(n, qint64(walk.header.width) * walk.header.height);
    QImage ours;
    try {
      ours = png::decode(bytes, walk, [&checks] { checks(); });
    } catch (const PictureError&) {
      return 0;
    }
    if (ours.isNull()) return 0;
    const png::Header& h = walk.header;
    if (ours.size() != QSize(int(h.width), int(h.height))) std::abort();
    // Where Qt's reader (libpng) reads the file too, the same pixels; not for palette pictures
    // (libpng and Qt each make something of an index past the palette) or 16-bit RGB with a
    // colour keyed out, which Qt's reader garbles.
    if (h.colour == 3 || (h.colour == 2 && h.depth == 16 && !walk.transparency.isEmpty())) return 0;
    QByteArray copy = bytes.toByteArray();
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QImage theirs;
    if (!reader.read(&theirs)) return 0;
    const QImage a = ours.convertToFormat(QImage::Format_ARGB32), b = theirs.convertToFormat(QImage::Format_ARGB32);
    if (a.size() != b.size()) std::abort();
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (a.pixel(x, y) != b.pixel(x, y) && (qAlpha(a.pixel(x, y)) | qAlpha(b.pixel(x, y))) != 0) std::abort();
  }
  return 0;
}
