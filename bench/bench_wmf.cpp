// Metafile rendering: a clip-art card at thumbnail and viewer sizes, a 200,000-LineTo file, and a
// card of embedded bitmaps (their decode and their drawing) at both sizes.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>

#include "metafile/wmfreader.h"
#include "wmf_writer.h"

namespace {

// Nothing is deleted here, so a select number is an object's place in one creation order shared by
// pens, brushes and fonts: pen 0, brush 1, pen 2, brush 3, brush 4, pen 5, font 6. Inserting one
// shifts every later number.
QByteArray card() {
  using daxren::test::WmfWriter;
  WmfWriter w;
  w.windowOrg(0, 0).windowExt(2000, 1500).pen(0, 40, Qt::black).brush(0, QColor(255, 220, 0)).select(0).select(1);
  w.rectangle({20, 20, 1960, 1460});
  w.pen(0, 60, Qt::blue).brush(0, Qt::red).select(2).select(3).ellipse({200, 200, 700, 700});
  w.brush(2, QColor(0, 140, 0), 3).select(4).polygon({{1100, 900}, {1500, 200}, {1900, 900}});
  w.pen(0, 0, Qt::black).select(5).moveTo(100, 100);
  for (int i = 0; i < 12; ++i) w.lineTo(100 + i * 100, i % 2 ? 1250 : 1100);
  w.font(-150, 700, "Arial").select(6).textColor(Qt::darkBlue).textOut(120, 1380, "TextOut");
  return w.placeable({0, 0, 2000, 1500}, 1000);
}

QByteArray lines200k() {
  daxren::test::WmfWriter w;
  // Wide lines crossing the whole picture: the case a single polyline made take minutes.
  w.windowOrg(0, 0).windowExt(10000, 10000).pen(0, 40, Qt::black).select(0).moveTo(0, 0);
  // Most steps are short, 37 across and 91 down; the long lines come where a coordinate wraps, as
  // y does from 9919 at i = 109 to 10 at i = 110.
  for (int i = 0; i < 200000; ++i) w.lineTo((i * 37) % 10000, (i * 91) % 10000);
  return w.placeable({0, 0, 10000, 10000}, 1440);
}

QByteArray bitmaps() {
  using daxren::test::WmfWriter;
  const QList<QColor> sixteen = {Qt::black,    Qt::white,       Qt::red,        Qt::green,
                                 Qt::blue,     Qt::cyan,        Qt::magenta,    Qt::yellow,
                                 Qt::gray,     Qt::darkRed,     Qt::darkGreen,  Qt::darkBlue,
                                 Qt::darkCyan, Qt::darkMagenta, Qt::darkYellow, Qt::lightGray};
  // Both factors stay below 1024, so no value reaches 2^20 and the mask changes nothing. At x = 3,
  // y = 2 it gives 21 ^ 26 ^ 6 = 9.
  const auto photo = [](int x, int y) { return quint32((x * 7) ^ (y * 13) ^ (x * y)) & 0xFFFFFF; };
  WmfWriter w;
  // A scan of 1024 x 768 at 24 bits, the same at 32, a 4-bit drawing and an 8-bit run-length one.
  w.windowOrg(0, 0).windowExt(2000, 1500);
  // The four bitmaps tile the window in quarters. At 2048 x 1536 a quarter is 1024 x 768, this
  // scan's own size; at 128 x 96 it is 64 x 48, a sixteenth.
  w.stretchDib({0, 0, 1000, 750}, daxren::test::dib(1024, 768, 24, {}, photo), 1024, 768);
  w.stretchDib({1000, 0, 1000, 750}, daxren::test::dib(1024, 768, 32, {}, photo), 1024, 768);
  // Cells of 8 x 8 pixels step through the palette: x = 20, y = 9 gives 2 + 1 = 3, green.
  w.stretchDib({0, 750, 1000, 750},
               daxren::test::dib(512, 384, 4, sixteen, [](int x, int y) { return quint32((x / 8 + y / 8) % 16); }), 512,
               384);
  w.stretchDib({1000, 750, 1000, 750},
               daxren::test::dib(1024, 768, 8, {Qt::red, Qt::blue}, {}, 1, daxren::test::stripedRle(1024, 768)), 1024,
               768);
  return w.placeable({0, 0, 2000, 1500}, 1000);
}

// The reader is built and opened inside the loop, so parsing is timed along with drawing, while
// making the file's bytes is not.
void render(benchmark::State& state, const QByteArray& file, int side) {
  for (auto _ : state) {
    daxren::wmf::Reader r(file);
    r.open();
    const QImage img = r.render(QSize(side, side * 3 / 4));
    benchmark::DoNotOptimize(img.constBits());
  }
}

void BM_CardThumbnail(benchmark::State& s) { render(s, card(), 128); }
void BM_CardViewer(benchmark::State& s) { render(s, card(), 2048); }
void BM_Lines200k(benchmark::State& s) {
  // Static because the library may call this function several times while it settles the iteration
  // count.
  static const QByteArray f = lines200k();
  render(s, f, 2048);
}
void BM_BitmapsThumbnail(benchmark::State& s) {
  static const QByteArray f = bitmaps();
  render(s, f, 128);
}
void BM_BitmapsViewer(benchmark::State& s) {
  static const QByteArray f = bitmaps();
  render(s, f, 2048);
}
BENCHMARK(BM_CardThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardViewer)->Unit(benchmark::kMillisecond);
// A fixed count keeps this slow case from being repeated until a minimum time is reached.
BENCHMARK(BM_Lines200k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BitmapsThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapsViewer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this in the application's constructor, so it must be set first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
