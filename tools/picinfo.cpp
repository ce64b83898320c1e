// picinfo FILE...            one line a file: "OK <w>x<h> himetric <format>" or "ERROR <reason>"
// picinfo --render OUT.png --size WxH FILE
//                            also writes the decoded picture scaled to WxH
// Goes through the program's own picture service. Exit status 0 when every file was
// handled (errors included), 2 on misuse.
#include <QGuiApplication>
#include <QImage>
#include <QStringList>
#include <cstdio>

#include "app/platform/fonts.h"
#include "app/platform/picture.h"

namespace {
int usage() {
  std::fprintf(stderr, "usage: picinfo [--render OUT.png --size WxH] FILE...\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  daxren::installFontSubstitutions();
  daxren::pictures::init();
  QStringList args = app.arguments().mid(1);
  QString renderTo;
  QSize size;
  while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
    const QString opt = args.takeFirst();
    if (opt == QLatin1String("--render") && !args.isEmpty()) {
      renderTo = args.takeFirst();
    } else if (opt == QLatin1String("--size") && !args.isEmpty()) {
      const QStringList wh = args.takeFirst().split(QLatin1Char('x'));
      if (wh.size() != 2) return usage();
      size = QSize(wh[0].toInt(), wh[1].toInt());
      if (size.isEmpty()) return usage();
    } else {
      return usage();
    }
  }
  if (args.isEmpty() || (!renderTo.isEmpty() && (!size.isValid() || args.size() != 1))) return usage();
  for (const QString& file : args) {
    try {
      const daxren::Picture p = daxren::pictures::loadHostFile(file, size);
      std::printf("OK %dx%d himetric %s\n", p.Width, p.Height, p.format.constData());
      if (!renderTo.isEmpty()) {
        const QImage out = p.image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!out.save(renderTo)) std::fprintf(stderr, "cannot write %s\n", qPrintable(renderTo));
      }
    } catch (const daxren::PictureError& e) {
      std::printf("ERROR %s\n", e.what());
    }
  }
  return 0;
}
