// Writes the bitmap, GIF, icon and thumbnail PNG fuzz corpus's seeds: the damaged-picture
// generator's valid bitmaps, GIFs and icons with some of their damaged kinds, PNGs as the
// thumbnail cache holds them, and the small hostile files.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QtEndian>
#include <cstdio>

#include "corrupt_pictures.h"
#include "hostile_rasters.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: raster-corpus DIR\n");
    return 2;
  }
  // Qt's writers make the valid samples; no display is needed for them.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QDir dir(QString::fromLocal8Bit(argv[1]));
  dir.mkpath(QStringLiteral("."));
  int n = 0;
  auto save = [&](const QByteArray& bytes) {
    QFile f(dir.filePath(QStringLiteral("seed-%1").arg(++n)));
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
  };
  for (const auto& sample : daxren::test::corrupt::validSamples()) {
    if (sample.ext != QLatin1String("bmp") && sample.ext != QLatin1String("gif") && sample.ext != QLatin1String("ico"))
      continue;
    if (sample.bytes.isEmpty()) continue;  // the program's own icon lives in its resources, not here
    save(sample.bytes);
    for (int i = 0; i < 100; ++i) save(daxren::test::corrupt::mutate(sample, i, 2026));
  }
  // Colour profiles as Debian ships them, and a bitmap of version 5 that embeds one.
  for (const char* name : {"AdobeRGB1998.icc", "ProPhotoRGB.icc", "SwappedRedAndGreen.icc"}) {
    QFile f(QStringLiteral("/usr/share/color/icc/colord/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray profile = f.readAll();
    save(profile);
    QByteArray h(124, '\0');
    qToLittleEndian<quint32>(124, h.data());
    qToLittleEndian<qint32>(2, h.data() + 4);
    qToLittleEndian<qint32>(1, h.data() + 8);
    qToLittleEndian<quint16>(1, h.data() + 12);
    qToLittleEndian<quint16>(24, h.data() + 14);
    qToLittleEndian<quint32>(0x4D424544, h.data() + 56);  // embedded
    qToLittleEndian<quint32>(124 + 8, h.data() + 112);
    qToLittleEndian<quint32>(quint32(profile.size()), h.data() + 116);
    QByteArray file("BM");
    char word[4];
    for (quint32 v : {quint32(14 + 124 + 8 + profile.size()), 0u, 14u + 124u}) {
      qToLittleEndian(v, word);
      file.append(word, 4);
    }
    save(file + h + QByteArray("\x10\x20\x30\x40\x50\x60\0\0", 8) + profile);
  }
  // Icons as Qt's writer makes them (32-bit bitmaps with a mask) and with a PNG inside.
  QImage scene(24, 16, QImage::Format_ARGB32);
  scene.fill(QColor(200, 40, 90, 160));
  using daxren::test::samples::encode;
  for (const QByteArray& icon :
       {encode(scene, "ICO"), daxren::test::hostile::iconAround(24, 16, encode(scene, "PNG"))}) {
    daxren::test::corrupt::Sample sample{QStringLiteral("ico"), icon, {6, 7}, 1};
    save(icon);
    for (int i = 0; i < 100; ++i) save(daxren::test::corrupt::mutate(sample, i, 2026));
  }
  // Thumbnails as the cache stores them: RGB and RGBA, as Qt's writer filters them, with the
  // cache's keys (Qt's writer compresses the long URI), and the other kinds of PNG an icon or
  // another program's thumbnail may hold.
  QImage keyed = scene;
  keyed.setText(QStringLiteral("Thumb::URI"), QStringLiteral("file:///home/someone/Pictures/a%20long%20name.jpg"));
  keyed.setText(QStringLiteral("Thumb::MTime"), QStringLiteral("1700000000"));
  keyed.setText(QStringLiteral("Thumb::Size"), QStringLiteral("123456"));
  for (const QImage& image :
       {scene.convertToFormat(QImage::Format_RGB32), scene, keyed, scene.convertToFormat(QImage::Format_Grayscale8),
        scene.convertToFormat(QImage::Format_Grayscale16), scene.convertToFormat(QImage::Format_Indexed8),
        scene.convertToFormat(QImage::Format_RGBA64), scene.convertToFormat(QImage::Format_Mono)}) {
    const QByteArray png = encode(image, "PNG");
    daxren::test::corrupt::Sample sample{QStringLiteral("png"), png, {16, 20}, 4};  // IHDR width, height
    save(png);
    for (int i = 0; i < 100; ++i) save(daxren::test::corrupt::mutate(sample, i, 2026));
  }
  for (const auto& c : daxren::test::hostile::rasterCases())
    if (c.bytes.size() < 16 * 1024) save(c.bytes);
  std::printf("%d seeds\n", n);
  return 0;
}
