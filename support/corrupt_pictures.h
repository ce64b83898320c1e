#pragma once
// Damaged pictures of every type for the robustness tests and tools/make-corrupt: valid small
// files of each format, mutated by a seeded generator (cut off at many points, bits flipped,
// header fields set to 0, -1 and huge values, dimensions of 65,535 x 65,535, emptied).
#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QtEndian>
#include <functional>
#include <vector>

#include "sample_pictures.h"
#include "wmf_writer.h"

namespace daxren::test::corrupt {

struct Sample {
  QString ext;  // the file's own extension
  QByteArray bytes;
  std::vector<int> dimensionOffsets;  // where width and height fields sit (16- or 32-bit)
  int dimensionBytes = 4;
  QString kind = QString();  // the files' name prefix when it is not the extension
  QString prefix() const { return kind.isEmpty() ? ext : kind; }
};

inline std::vector<Sample> validSamples() {
  using namespace daxren::test::samples;
  std::vector<Sample> out;
  QImage scene(48, 32, QImage::Format_RGB32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) scene.setPixel(x, y, qRgb(x * 5, y * 7, (x * y) & 255));
  out.push_back({QStringLiteral("bmp"), encode(scene, "BMP"), {18, 22}, 4});
  out.push_back({QStringLiteral("gif"), gif(30, 20, {0, 1}), {6, 8}, 2});
  QFile ico(QStringLiteral(":/daxren/daxren.ico"));
  QByteArray icoBytes = ico.open(QIODevice::ReadOnly) ? ico.readAll() : QByteArray();
  out.push_back({QStringLiteral("ico"), icoBytes, {6, 7}, 1});
  QByteArray jpg = encode(scene, "JPEG", 85);
  std::vector<int> sof;
  for (int i = 2; i + 9 < jpg.size(); ++i)
    if (uchar(jpg[i]) == 0xFF && (uchar(jpg[i + 1]) == 0xC0 || uchar(jpg[i + 1]) == 0xC2)) {
      sof = {i + 5, i + 7};  // height, width (big-endian 16-bit)
      break;
    }
  out.push_back({QStringLiteral("jpg"), jpg, sof, -2});
  // A photograph as cameras and the web store them: progressive, with a preview and an
  // orientation tag in its EXIF block, so that damage reaches the thumbnail's quick paths.
  QImage photo = scene.scaled(480, 320);
  QByteArray exif = withExifThumbnail(progressive(photo), encode(scene.scaled(160, 107), "JPEG", 80), 6);
  std::vector<int> exifSof;
  for (int i = 2; i + 9 < exif.size(); ++i)
    if (uchar(exif[i]) == 0xFF && uchar(exif[i + 1]) == 0xC2) {
      exifSof = {i + 5, i + 7};
      break;
    }
  out.push_back({QStringLiteral("jpg"), exif, exifSof, -2, QStringLiteral("exif")});
  WmfWriter w;
  w.windowOrg(0, 0).windowExt(1000, 800).pen(0, 20, Qt::black).select(0).brush(0, Qt::red).select(1);
  w.rectangle({100, 100, 900, 700}).ellipse({200, 200, 600, 600}).moveTo(0, 0).lineTo(1000, 800);
  w.font(-120, 700, "Arial").select(2).textOut(100, 750, "WMF");
  out.push_back({QStringLiteral("wmf"), w.placeable({0, 0, 1000, 800}, 1000), {10, 12}, 2});
  return out;
}

// The n-th damaged copy of a sample, the same for the same seed.
inline QByteArray mutate(const Sample& s, int n, quint32 seed) {
  QRandomGenerator rng(seed * 7919u + quint32(n));
  QByteArray b = s.bytes;
  const int size = int(b.size());
  auto put = [&](int at, quint32 v, int bytes) {
    if (bytes < 0) {  // big-endian
      for (int i = 0; i < -bytes && at + i < size; ++i) b[at + i] = char(v >> (8 * (-bytes - 1 - i)));
    } else {
      for (int i = 0; i < bytes && at + i < size; ++i) b[at + i] = char(v >> (8 * i));
    }
  };
  switch (n % 6) {
    case 0:  // cut off anywhere
      return b.left(rng.bounded(std::max(1, size)));
    case 1:  // a few bits flipped
      for (int i = 0, k = 1 + rng.bounded(8); i < k; ++i) {
        const int at = rng.bounded(std::max(1, size));
        b[at] = char(uchar(b[at]) ^ (1u << rng.bounded(8)));
      }
      return b;
    case 2: {  // a header field set to 0, -1 or a huge value
      static const quint32 values[] = {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFu, 0x7FFFu};
      const int at = rng.bounded(std::max(1, std::min(size, 64)));
      put(at, values[rng.bounded(6)], rng.bounded(2) ? 2 : 4);
      return b;
    }
    case 3:  // dimensions of 65,535 x 65,535
      for (int at : s.dimensionOffsets) put(at, 0xFFFFu, s.dimensionBytes);
      return b;
    case 4:  // bytes overwritten with noise in the body
      for (int i = 0, k = 1 + rng.bounded(64); i < k; ++i) b[rng.bounded(std::max(1, size))] = char(rng.bounded(256));
      return b;
    default:  // cut off and flipped together
      b = b.left(size / 2 + rng.bounded(std::max(1, size / 2)));
      if (!b.isEmpty()) b[rng.bounded(int(b.size()))] = char(rng.bounded(256));
      return b;
  }
}

}  // namespace daxren::test::corrupt
