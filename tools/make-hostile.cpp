// make-hostile OUTDIR
// JPEGs made to hurt a decoder, one file a class (scan bombs, gigapixel progressive headers,
// oversized previews, an EXIF block across the 64 KB edge), and in OUTDIR/page the classes
// again and again, 70 files: a page of the wall made of nothing else.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "hostile_pictures.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 2 || args[1].startsWith(QLatin1Char('-'))) {
    std::fprintf(stderr, "usage: make-hostile OUTDIR\n");
    return 2;
  }
  const QDir dir(args[1]);
  dir.mkpath(QStringLiteral("page"));
  const auto cases = daxren::test::hostile::cases();
  auto write = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      std::exit(1);
    }
  };
  for (const auto& c : cases) write(dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".jpg")), c.bytes);
  for (int i = 0; i < 70; ++i) {
    const auto& c = cases[size_t(i) % cases.size()];
    write(dir.filePath(QStringLiteral("page/H%1-%2.JPG")
                           .arg(i, 2, 10, QLatin1Char('0'))
                           .arg(QString::fromLatin1(c.name).toUpper())),
          c.bytes);
  }
  std::printf("%zu classes and a page of 70 in %s\n", cases.size(), qPrintable(dir.absolutePath()));
  return 0;
}
