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
#include "app/Module1.h"
#include "app/platform/filesystem.h"
#include "app/platform/runtime.h"
#include "dialogs/frmPicName.h"
#include "app/platform/dirlistbox.h"
#include "search/frmScan.h"
#include "wall/frmMain.h"

#include <QLabel>
#include <QCheckBox>
#include <QProcess>
#include <QTimer>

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

// Grabs the screen while a page loads: the load does not return to the event loop, so the
// page label's forced repaint is the moment to look.
class ProgressShot : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* label = qobject_cast<QLabel*>(o);
    if (!taken_ && label && e->type() == QEvent::Paint && label->text() == QLatin1String("30")) {
      taken_ = true;
      QWidget* progress = daxren::forms::frmPicName().get();
      QPixmap shot = QGuiApplication::platformName() == QLatin1String("xcb")
                         ? QGuiApplication::primaryScreen()->grabWindow(0)
                         : progress->grab();
      const QString file = outDir.filePath(QStringLiteral("%1-progress.png").arg(++step, 2, 10, QLatin1Char('0')));
      if (shot.save(file)) std::printf("%s\n", qPrintable(file));
    }
    return false;
  }

 private:
  bool taken_ = false;
};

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

  // A filled wall: a generated sample tree as drive C:, searched for every type.
  const QString samples = QDir(out).filePath(QStringLiteral("samples"));
  if (!QDir(samples).exists()) {
    const QString tool = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("make-samples"));
    if (QProcess::execute(tool, {QStringLiteral("--pictures"), QStringLiteral("150"), samples}) != 0) return 1;
  }
  daxren::fs::DriveMap map;
  map.add(QChar('C'), samples, QStringLiteral("samples"));
  daxren::fs::setDriveMap(map);
  main->setWidth(0.7 * daxren::Module1::workWidth);
  main->setHeight(0.7 * daxren::Module1::workHeight);
  main->setLeft(0.15 * daxren::Module1::workWidth);
  main->setTop(0.15 * daxren::Module1::workHeight);
  pause(300);

  // The search: the dialog before Go, during the walk, then the page it loads (with the
  // progress window caught when the page label shows entry 30).
  int yields = 0;
  daxren::Runtime::instance().setYieldHook([&] {
    if (++yields == 6) shoot(daxren::forms::frmScan().get(), "search-running");
  });
  QTimer::singleShot(0, [] {
    daxren::frmScan* scan = daxren::forms::frmScan().get();
    scan->Dir1->setPath(QStringLiteral("C:\\"));
    for (int i : {0, 1, 2, 3, 5}) scan->Option1[i]->click();
    shoot(scan, "search-dialog");
    scan->cmdOK->click();
  });
  ProgressShot progressShot;
  main->Label1->installEventFilter(&progressShot);
  main->cmdLoad->click();
  main->Label1->removeEventFilter(&progressShot);
  daxren::Runtime::instance().setYieldHook(nullptr);
  shoot(main, "wall-page-1");

  main->cmdNext->click();
  shoot(main, "wall-page-2");

  main->cmdLR->click();
  shoot(main, "wall-lower-right");
  return 0;
}
