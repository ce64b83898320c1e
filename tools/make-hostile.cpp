// make-hostile OUTDIR
// Pictures made to hurt a decoder, one file a class: JPEGs (scan bombs, gigapixel progressive
// headers, oversized previews, an EXIF block across the 64 KB edge), bitmaps, GIFs and icons
// (headers their bytes cannot hold, a screen far larger than its image, a long thin strip,
// icons lying about the PNG inside, a PNG named like a GIF) and metafiles (bitmaps and objects
// past the file's budget). In OUTDIR/page the JPEG classes again and again, 70 files, and in
// OUTDIR/page-other the other classes the same way: pages of the wall made of nothing else.
// The PNG bombs (text chunks that inflate to megabytes, hundreds of thousands of empty ones, a
// compressed Thumb::URI bomb) as 16 x 16 PNGs in OUTDIR/png-bombs, for an icon entry or a cached
// thumbnail; and OUTDIR/page-png, 70 files: icons around them, and photos whose thumbnails in
// the cache OUTDIR/page-png-cache (an XDG_CACHE_HOME) are those bombs with the photo's keys.
#include <sys/stat.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "files/thumbcache/thumbcache.h"
#include "hostile_pictures.h"
#include "hostile_rasters.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 2 || args[1].startsWith(QLatin1Char('-'))) {
    std::fprintf(stderr, "usage: make-hostile OUTDIR\n");
    return 2;
  }
  const QDir dir(args[1]);
  dir.mkpath(QStringLiteral("page"));
  dir.mkpath(QStringLiteral("page-other"));
  auto write = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      std::exit(1);
    }
  };
  using daxren::test::hostile::Case;
  auto writeAll = [&](const std::vector<Case>& cases, const QString& page) {
    for (const auto& c : cases)
      write(dir.filePath(QString::fromLatin1(c.name) + QLatin1Char('.') + QString::fromLatin1(c.extension)), c.bytes);
    for (int i = 0; i < 70; ++i) {
      const auto& c = cases[size_t(i) % cases.size()];
      write(dir.filePath(QStringLiteral("%1/H%2-%3.%4")
                             .arg(page)
                             .arg(i, 2, 10, QLatin1Char('0'))
                             .arg(QString::fromLatin1(c.name).toUpper())
                             .arg(QString::fromLatin1(c.extension).toUpper())),
            c.bytes);
    }
  };
  const auto jpegs = daxren::test::hostile::cases();
  const auto others = daxren::test::hostile::otherCases();
  writeAll(jpegs, QStringLiteral("page"));
  writeAll(others, QStringLiteral("page-other"));

  using daxren::test::hostile::pngChunk;
  using daxren::test::hostile::pngWithChunks;
  const auto bombs = daxren::test::hostile::pngBombs();
  const QByteArray small = daxren::test::samples::encode(daxren::test::samples::filled(16, 16, Qt::blue), "png");
  dir.mkpath(QStringLiteral("png-bombs"));
  for (const auto& b : bombs)
    write(dir.filePath(QStringLiteral("png-bombs/%1.png").arg(QString::fromLatin1(b.name))),
          pngWithChunks(small, b.chunks));
  dir.mkpath(QStringLiteral("page-png"));
  const QString cache = QFileInfo(dir.filePath(QStringLiteral("page-png-cache/thumbnails/large"))).absoluteFilePath();
  QDir().mkpath(cache);
  const QByteArray photo =
      daxren::test::samples::encode(daxren::test::samples::filled(800, 600, Qt::darkGreen), "jpeg", 80);
  for (int i = 0; i < 70; ++i) {
    const auto& b = bombs[size_t(i / 2) % bombs.size()];
    const QString name =
        QStringLiteral("P%1-%2").arg(i, 2, 10, QLatin1Char('0')).arg(QString::fromLatin1(b.name).toUpper());
    if (i % 2 == 0) {
      write(dir.filePath(QStringLiteral("page-png/%1.ICO").arg(name)),
            daxren::test::hostile::iconAround(16, 16, pngWithChunks(small, b.chunks)));
      continue;
    }
    const QString path = QFileInfo(dir.filePath(QStringLiteral("page-png/%1.JPG").arg(name))).absoluteFilePath();
    write(path, photo);
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    const QByteArray uri = daxren::thumbcache::fileUri(QFile::encodeName(path));
    const QByteArray keys =
        pngChunk("tEXt", "Thumb::URI" + QByteArray(1, '\0') + uri) +
        pngChunk("tEXt", "Thumb::MTime" + QByteArray(1, '\0') + QByteArray::number(qint64(st.st_mtime)));
    write(cache + QLatin1Char('/') + daxren::thumbcache::thumbnailName(uri),
          pngWithChunks(daxren::test::samples::encode(daxren::test::samples::filled(256, 192, Qt::blue), "png"),
                        keys + b.chunks));
  }
  std::printf("%zu classes and two pages of 70 in %s\n", jpegs.size() + others.size(), qPrintable(dir.absolutePath()));
  return 0;
}
