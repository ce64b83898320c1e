// Writes the fuzz corpus's seeds: the kinds of metafile the tests build, and the hostile ones.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

#include "corrupt_pictures.h"
#include "wmf_writer.h"

using daxren::test::WmfWriter;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wmf-corpus DIR\n");
    return 2;
  }
  QDir dir(QString::fromLocal8Bit(argv[1]));
  dir.mkpath(QStringLiteral("."));
  int n = 0;
  auto save = [&](const QByteArray& bytes) {
    QFile f(dir.filePath(QStringLiteral("seed-%1.wmf").arg(++n)));
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
  };
  const QList<QColor> four = {Qt::red, Qt::green, Qt::blue, Qt::white};
  WmfWriter shapes;
  shapes.windowOrg(0, 0).windowExt(1000, 1000).pen(0, 20, Qt::blue).brush(2, Qt::black, 3).select(0).select(1);
  shapes.ellipse({10, 10, 300, 300}).rectangle({400, 10, 200, 200}).polygon({{0, 0}, {100, 50}, {50, 100}});
  shapes.moveTo(0, 0).lineTo(500, 500).lineTo(900, 100);
  shapes.font(-100, 700, "Arial").select(2).textColor(Qt::red).textOut(10, 900, "Text");
  shapes.rec(0x0A32, WmfWriter::Params().w(800).w(10).w(3).w(6).w(0).w(700).w(300).w(900).raw("Ext").w(50).w(50).w(50));
  shapes.rec(0x001E).rec(0x0416, WmfWriter::Params().w(500).w(500).w(0).w(0)).rec(0x0127, WmfWriter::Params().w(-1));
  save(shapes.placeable({0, 0, 1000, 1000}, 1000));
  save(shapes.standard());
  for (int bpp : {1, 4, 8, 24, 32}) {
    WmfWriter w;
    w.windowExt(100, 100).stretchDib({0, 0, 100, 100},
                                     daxren::test::dib(2, 2, bpp, bpp <= 8 ? four : QList<QColor>{},
                                                       [](int x, int y) { return quint32(x + 2 * y); }),
                                     2, 2);
    save(w.placeable({0, 0, 100, 100}, 1440));
  }
  WmfWriter flipped;
  flipped.windowOrg(0, 1000).windowExt(1000, -1000).mapMode(8).rectangle({0, 0, 500, 500});
  save(flipped.placeable({0, 0, 1000, 1000}, 1000));
  WmfWriter metric;
  metric.mapMode(2)
      .rectangle({0, -500, 500, 500})
      .rec(0x0817, WmfWriter::Params().w(0).w(100).w(100).w(0).w(200).w(200).w(0).w(0));
  save(metric.standard());
  // A long run of wide lines crossing the picture: the player draws it in pieces between clock checks.
  WmfWriter lines;
  lines.windowOrg(0, 0).windowExt(10000, 10000).pen(0, 40, Qt::black).select(0).moveTo(0, 0);
  for (int i = 0; i < 2000; ++i) lines.lineTo((i * 37) % 10000, (i * 91) % 10000);
  save(lines.placeable({0, 0, 10000, 10000}, 1440));
  // The metafiles made to hurt a reader: huge bitmaps from few bytes, brushes past the budget,
  // a record that draws for long.
  for (const auto& [name, bytes] : daxren::test::hostileMetafiles()) save(bytes);
  // The damaged metafiles of the robustness tests: cut off, bits flipped, fields set to extremes.
  for (const auto& sample : daxren::test::corrupt::validSamples())
    if (sample.ext == QLatin1String("wmf"))
      for (int i = 0; i < 200; ++i) save(daxren::test::corrupt::mutate(sample, i, 2026));
  std::printf("%d seeds\n", n);
  return 0;
}
