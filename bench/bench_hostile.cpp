// One decode of one file through the picture service, as the wall or the viewer asks for it:
//   bench_hostile FILE quick|exact|full
// quick: a thumbnail that may take a quick first look; exact: the exact thumbnail; full: the
// viewer's picture. Prints "<seconds> s, <peak resident MB> MB, <outcome>" to stdout, where the
// outcome is the picture's size or the error, and exits 0 either way.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <cstdio>

#include <QFile>

#include "platform/picture.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  daxren::pictures::init();
  const QStringList args = app.arguments();
  if (args.size() != 3 || !QStringList{"quick", "exact", "full"}.contains(args[2])) {
    std::fprintf(stderr, "usage: bench_hostile FILE quick|exact|full\n");
    return 2;
  }
  const QSize box(192, 155);  // the largest cell of a 1920 x 1080 work area
  QElapsedTimer t;
  t.start();
  QString outcome;
  try {
    const daxren::Picture p = args[2] == QLatin1String("quick")   ? daxren::pictures::loadHostFile(args[1], box, 134)
                              : args[2] == QLatin1String("exact") ? daxren::pictures::loadHostFile(args[1], box)
                                                                  : daxren::pictures::loadHostFile(args[1]);
    outcome = QStringLiteral("%1 x %2%3").arg(p.image.width()).arg(p.image.height()).arg(p.exact ? "" : " quick look");
  } catch (const daxren::PictureError& e) {
    outcome = e.reason();
  }
  const double s = double(t.nsecsElapsed()) / 1e9;
  // The high-water mark of resident memory, from the kernel's own accounting.
  QFile status(QStringLiteral("/proc/self/status"));
  long kib = -1;
  if (status.open(QIODevice::ReadOnly | QIODevice::Text))
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmHWM:")) kib = line.mid(6).trimmed().split(' ').value(0).toLong();
  std::printf("%.3f s, %.0f MB, %s\n", s, double(kib) / 1024.0, qPrintable(outcome));
  return 0;
}
