// make-hostile OUTDIR
// Pictures made to hurt a decoder, one file a class: JPEGs (scan bombs, gigapixel progressive
// headers, oversized previews, an EXIF block across the 64 KB edge), bitmaps, GIFs and icons
// (headers their bytes cannot hold, a screen far larger than its image, a long thin strip,
// icons lying about the PNG inside, a PNG named like a GIF) and metafiles (bitmaps and objects
// past the file's budget). In OUTDIR/page the JPEG classes again and again, 70 files, and in
// OUTDIR/page-other the other classes the same way: pages of the wall made of nothing else.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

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
  std::printf("%zu classes and two pages of 70 in %s\n", jpegs.size() + others.size(), qPrintable(dir.absolutePath()));
  return 0;
}
