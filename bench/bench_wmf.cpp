// Metafile rendering: a clip-art card at thumbnail and viewer sizes, and a 200,000-LineTo file.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>

#include "platform/wmf/wmfreader.h"
#include "wmf_writer.h"

namespace {

QByteArray card() {
  using daxren::test::WmfWriter;
  WmfWriter w;
  // Select takes a number given in order of creation: this pen is 0 and the brush 1, up to the
  // font's 6. An object added in between shifts every later number.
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
  // Neither factor shares a divisor with 10000, so the path repeats only after 10000 lines. The
  // largest product, 199999 * 91, still fits an int.
  for (int i = 0; i < 200000; ++i) w.lineTo((i * 37) % 10000, (i * 91) % 10000);
  return w.placeable({0, 0, 10000, 10000}, 1440);
}

// Reading the file is timed along with drawing, as each pass builds a new reader; the caller makes
// the bytes before the loop. Side 128 gives 128 x 96, and 2048 gives 2048 x 1536.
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
  // Static, so the file is built once even if the library calls this function again.
  static const QByteArray f = lines200k();
  render(s, f, 2048);
}
BENCHMARK(BM_CardThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardViewer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lines200k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Must precede the application object, which picks its platform when built; the card's text
  // needs that object for its fonts.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
