// The screenshot tour: starts DaxRen in this process, walks it through its windows and
// saves one PNG a step.   daxren-tour [--out DIR]   (default build/screenshots)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <cstdio>

#include "app/application.h"
#include "app/forms.h"
#include "app/frmSplash.h"
#include "app/platform/runtime.h"
#include "wall/frmMain.h"

namespace {

QDir outDir;
int step = 0;

void pause(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

// On a real X display the whole screen, window manager frames included; elsewhere the window.
void shoot(QWidget* w, const char* name) {
  pause(400);
  QPixmap shot;
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    shot = QGuiApplication::primaryScreen()->grabWindow(0);
  else
    shot = w->grab();
  const QString file = outDir.filePath(QStringLiteral("%1-%2.png").arg(++step, 2, 10, QLatin1Char('0')).arg(QLatin1String(name)));
  if (!shot.save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  else std::printf("%s\n", qPrintable(file));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  daxren::initApplication(app);
  QString out = QStringLiteral("build/screenshots");
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i)
    if (args[i] == QLatin1String("--out")) out = args[i + 1];
  QDir().mkpath(out);
  outDir = QDir(out);
  // The tour ends the program itself; a window's own "end" only stops it early.
  daxren::Runtime::instance().setEndHook([] {});

  daxren::startProgram();
  daxren::frmSplash* splash = daxren::forms::frmSplash().get();
  shoot(splash, "splash");

  splash->CmdGo->click();
  daxren::frmMain* main = daxren::forms::frmMain().get();
  shoot(main, "wall-empty");

  main->setWidth(4200);
  main->setHeight(3000);
  shoot(main, "wall-small");

  main->cmdLR->click();
  shoot(main, "wall-lower-right");
  return 0;
}
