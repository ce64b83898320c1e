// picinfo FILE...            one line a file: "OK <w>x<h> himetric <format>" or "ERROR <reason>"
// picinfo --render OUT.png --size WxH FILE
//                            also writes the decoded picture scaled to WxH
// Goes through the program's own picture service. Exit status 0 when every file was
// handled (errors included), 2 on misuse.
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QStringList>
#include <cstdio>

#include "desktop/fonts.h"
#include "files/filesystem.h"
#include "pictures/picture.h"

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
  // File names may hold bytes that are not UTF-8: mapped as the file-system service maps names.
  QStringList args;
  for (int i = 1; i < argc; ++i) args << daxren::fs::hostName(argv[i]);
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
        // Opened by its own bytes (QImage::save would write the name as text); the format
        // follows the name's suffix, as QImage::save's does.
        const qsizetype dot = renderTo.lastIndexOf(QLatin1Char('.'));
        const QByteArray format = dot < 0 ? QByteArray() : renderTo.mid(dot + 1).toLower().toLatin1();
        QFile outFile;
        const int fd = format.isEmpty() ? -1
                                        : ::open(daxren::fs::hostBytes(renderTo).constData(),
                                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || !outFile.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) ||
            !out.save(&outFile, format.constData())) {
          if (fd >= 0 && !outFile.isOpen()) ::close(fd);
          std::fprintf(stderr, "cannot write %s\n", qPrintable(daxren::fs::displayName(renderTo)));
        }
      }
    } catch (const daxren::PictureError& e) {
      std::printf("ERROR %s\n", e.what());
    }
  }
  return 0;
}
