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
  // A sample with Adobe RGB's profile in two APP2 chunks after its start marker.
  QFile adobe(QStringLiteral("/usr/share/color/icc/colord/AdobeRGB1998.icc"));
  const auto samples = daxren::test::corrupt::validSamples();
  for (const auto& sample : samples) {
    if (sample.ext != QLatin1String("jpg") || !adobe.open(QIODevice::ReadOnly)) continue;
    const QByteArray profile = adobe.readAll();
    const qsizetype half = profile.size() / 2;
    QByteArray chunks;
    for (int i = 0; i < 2; ++i) {
      const QByteArray part = i == 0 ? profile.left(half) : profile.mid(half);
      const int len = 2 + 12 + 2 + int(part.size());
      chunks += QByteArray("\xFF\xE2", 2) + char(len >> 8) + char(len & 0xFF) + QByteArray("ICC_PROFILE", 12) +
                char(i + 1) + char(2) + part;
    }
    save(sample.bytes.left(2) + chunks + sample.bytes.mid(2));
    break;
  }
  // The hostile files small enough to mutate quickly (the scan bombs take the clock each run).
  for (const auto& c : daxren::test::hostile::cases())
    if (c.bytes.size() < 16 * 1024) save(c.bytes);
  std::printf("%d seeds\n", n);
  return 0;
}
