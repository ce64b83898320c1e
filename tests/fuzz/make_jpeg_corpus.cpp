// Writes the JPEG fuzz corpus's seeds: the damaged JPEGs of the robustness tests (a baseline
// picture, and a progressive photograph with a preview and an orientation tag) and the small
// hostile files.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

#include "corrupt_pictures.h"
#include "hostile_pictures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jpeg-corpus DIR\n");
    return 2;
  }
  QDir dir(QString::fromLocal8Bit(argv[1]));
  dir.mkpath(QStringLiteral("."));
  int n = 0;
  auto save = [&](const QByteArray& bytes) {
    QFile f(dir.filePath(QStringLiteral("seed-%1.jpg").arg(++n)));
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
  };
  for (const auto& sample : daxren::test::corrupt::validSamples()) {
    if (sample.ext != QLatin1String("jpg")) continue;
    save(sample.bytes);
    for (int i = 0; i < 200; ++i) save(daxren::test::corrupt::mutate(sample, i, 2026));
  }
  // The hostile files small enough to mutate quickly (the scan bombs take the clock each run).
  for (const auto& c : daxren::test::hostile::cases())
    if (c.bytes.size() < 16 * 1024) save(c.bytes);
  std::printf("%d seeds\n", n);
  return 0;
}
