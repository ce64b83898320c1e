// make-corrupt [--per-format N] [--seed S] OUTDIR
// Damaged pictures for trying DaxRen (and the picture service) on: N seeded mutations (default
// 1,000) of a valid bmp, gif, ico, jpg and wmf file each, every 50th with another type's
// extension, plus an empty file and a folder named like a picture.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

#include "corrupt_pictures.h"
#include "pictures/picture.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  daxren::pictures::init();  // the icon sample comes from the resources
  int perFormat = 1000;
  quint32 seed = 2026;
  QString out;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--per-format") && i + 1 < args.size())
      perFormat = args[++i].toInt();
    else if (args[i] == QLatin1String("--seed") && i + 1 < args.size())
      seed = args[++i].toUInt();
    else if (!args[i].startsWith(QLatin1Char('-')) && out.isEmpty())
      out = args[i];
    else
      out.clear(), perFormat = -1;
  }
  if (out.isEmpty() || perFormat < 0) {
    std::fprintf(stderr, "usage: make-corrupt [--per-format N] [--seed S] OUTDIR\n");
    return 2;
  }
  QDir().mkpath(out);
  const QDir dir(out);
  const QStringList exts = {"bmp", "gif", "ico", "jpg", "wmf"};
  int written = 0;
  for (const auto& s : daxren::test::corrupt::validSamples()) {
    for (int n = 0; n < perFormat; ++n) {
      const QString ext = n % 50 == 7 ? exts[(exts.indexOf(s.ext) + 1) % exts.size()] : s.ext;
      QFile f(dir.filePath(QStringLiteral("%1-%2.%3").arg(s.prefix()).arg(n, 4, 10, QLatin1Char('0')).arg(ext)));
      if (!f.open(QIODevice::WriteOnly) || f.write(daxren::test::corrupt::mutate(s, n, seed)) < 0) return 1;
      ++written;
    }
  }
  QFile(dir.filePath(QStringLiteral("empty.jpg"))).open(QIODevice::WriteOnly);
  dir.mkpath(QStringLiteral("folder.jpg"));
  std::printf("%d damaged pictures, an empty file and a folder in %s\n", written, qPrintable(dir.absolutePath()));
  return 0;
}
