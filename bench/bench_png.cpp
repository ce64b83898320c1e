// DaxRen's PNG reader and writer against Qt's (libpng and zlib) on a folder of thumbnails, as the
// shared cache holds them: every file read by both, every picture written by both, each way
// repeated until it has taken a second, alternating the two. Prints the seconds a picture each
// takes and the ratio Qt / DaxRen (above 1: DaxRen is faster), and the bytes written.
//   bench_png DIR
// Exits 1 when DaxRen's reader and Qt's give other pixels for any file, so that a fast wrong
// answer never passes.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cstdio>
#include <functional>
#include <vector>

#include "codecs/pngdecode.h"
#include "codecs/pngencode.h"

namespace {

// Seconds a round of `work` takes, over rounds until a second has passed (at least three).
double perRound(const std::function<void()>& work) {
  QElapsedTimer t;
  t.start();
  int rounds = 0;
  while (rounds < 3 || t.elapsed() < 1000) {
    work();
    ++rounds;
  }
  return double(t.nsecsElapsed()) / 1e9 / rounds;
}

QImage ours(const QByteArray& file) {
  const QByteArrayView bytes(file);
  const daxren::png::Walk w = daxren::png::walk(bytes, 1 << 14);
  return daxren::png::decode(bytes, w);
}

QImage qts(const QByteArray& file) {
  QByteArray copy = file;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  return reader.read();
}

QByteArray qtWrite(const QImage& image) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  writer.write(image);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_png DIR\n");
    return 2;
  }
  std::vector<QByteArray> files;
  std::vector<QImage> pictures;
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  for (const QString& name : dir.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::ReadOnly)) continue;
    files.push_back(f.readAll());
    const QImage a = ours(files.back()), b = qts(files.back());
    if (a.isNull() || a.convertToFormat(QImage::Format_ARGB32) != b.convertToFormat(QImage::Format_ARGB32)) {
      std::fprintf(stderr, "bench_png: the readers differ on %s\n", qPrintable(name));
      return 1;
    }
    pictures.push_back(a);
  }
  if (files.empty()) {
    std::fprintf(stderr, "bench_png: no PNG in %s\n", argv[1]);
    return 1;
  }
  const auto n = double(files.size());
  double readOurs = 0, readQt = 0, writeOurs = 0, writeQt = 0;
  qint64 bytesOurs = 0, bytesQt = 0;
  for (int turn = 0; turn < 3; ++turn) {  // alternated, the best of three each
    const double ro = perRound([&] {
      for (const QByteArray& f : files) ours(f);
    });
    const double rq = perRound([&] {
      for (const QByteArray& f : files) qts(f);
    });
    const double wo = perRound([&] {
      bytesOurs = 0;
      for (const QImage& p : pictures) bytesOurs += daxren::png::encode(p).size();
    });
    const double wq = perRound([&] {
      bytesQt = 0;
      for (const QImage& p : pictures) bytesQt += qtWrite(p).size();
    });
    readOurs = turn ? std::min(readOurs, ro) : ro;
    readQt = turn ? std::min(readQt, rq) : rq;
    writeOurs = turn ? std::min(writeOurs, wo) : wo;
    writeQt = turn ? std::min(writeQt, wq) : wq;
  }
  std::printf("png read (%zu thumbnails of %dx%d): daxren %.2f ms, Qt %.2f ms a picture, Qt/daxren %.2f\n",
              files.size(), pictures[0].width(), pictures[0].height(), readOurs / n * 1e3, readQt / n * 1e3,
              readQt / readOurs);
  std::printf("png write: daxren %.2f ms, Qt %.2f ms a picture, Qt/daxren %.2f; bytes daxren/Qt %.3f\n",
              writeOurs / n * 1e3, writeQt / n * 1e3, writeQt / writeOurs, double(bytesOurs) / double(bytesQt));
  return 0;
}
