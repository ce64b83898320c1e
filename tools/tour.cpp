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

#include "app/forms.h"
#include "app/frmSplash.h"
#include "decoding/PageDecoder.h"
#include "dialogs/frmPicDelete.h"
#include "dialogs/frmPicMove.h"
#include "dialogs/frmPicName.h"
#include "files/filesystem.h"
#include "program/application.h"
#include "runtime/dirlistbox.h"
#include "runtime/runtime.h"
#include "search/frmScan.h"
#include "state/Module1.h"
#include "viewer/PictureBox.h"
#include "viewer/frmPic.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QTimer>
#include <functional>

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
  const QString file =
      outDir.filePath(QStringLiteral("%1-%2.png").arg(++step, 2, 10, QLatin1Char('0')).arg(QLatin1String(name)));
  if (!shot.save(file))
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  else
    std::printf("%s\n", qPrintable(file));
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

// Runs `then` from the event loop once w() is visible: for a window shown modally next.
void whenShown(const std::function<QWidget*()>& w, const std::function<void()>& then) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, w, then] {
    if (!w()->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    then();
  });
  poll->start(20);
}

// Opens the viewer on the page's slot whose path ends with name, as a click on it does, takes
// a screenshot, lets `then` act, and closes the viewer.
void viewSlot(daxren::frmMain* main, const QString& name, const char* shotName,
              const std::function<void(daxren::frmPic*)>& then = {}) {
  int slot = -1;
  for (int i = 0; i < 70 && slot < 0; ++i)
    if (main->Image1[i]->Tag.endsWith(QLatin1Char('\\') + name)) slot = i;
  if (slot < 0) {
    std::fprintf(stderr, "%s is not on the page\n", qPrintable(name));
    return;
  }
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, shotName, then] {
    daxren::frmPic* v = daxren::forms::frmPic().get();
    if (!v->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    shoot(v, shotName);
    if (then) then(v);
    v->cmdClose->click();
  });
  poll->start(20);
  emit main->Image1[slot]->clicked(slot);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const daxren::decoding::DecodersScope decoders;  // ends before the application object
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

  // The viewer on a small, a wide and a tall picture of one folder; the wide one dragged.
  QTimer::singleShot(0, [] {
    daxren::frmScan* scan = daxren::forms::frmScan().get();
    scan->Dir1->setPath(QStringLiteral("C:\\Holidays\\Beach"));
    scan->cmdOK->click();
  });
  main->cmdLoad->click();
  pause(300);
  // The smallest picture of the page, by its natural size.
  int small = 0;
  for (int i = 1; i < 70; ++i)
    if (!main->Image1[i]->Tag.isEmpty() && daxren::Module1::picWidth[i] * daxren::Module1::picHeight[i] <
                                               daxren::Module1::picWidth[small] * daxren::Module1::picHeight[small])
      small = i;
  viewSlot(main, main->Image1[small]->Tag.section(QLatin1Char('\\'), -1), "viewer-small", [](daxren::frmPic* v) {
    // The three dialogs of the file commands, each left without changing anything.
    whenShown([] { return daxren::forms::frmPicName().get(); },
              [] {
                shoot(daxren::forms::frmPicName().get(), "rename");
                daxren::forms::frmPicName()->cmdClose->click();
              });
    v->cmdName->click();
    whenShown([] { return daxren::forms::frmPicMove().get(); },
              [] {
                shoot(daxren::forms::frmPicMove().get(), "copy");
                daxren::forms::frmPicMove()->cmdCancel->click();
              });
    v->cmdCopy->click();
    whenShown([] { return daxren::forms::frmPicDelete().get(); },
              [] {
                shoot(daxren::forms::frmPicDelete().get(), "delete");
                daxren::forms::frmPicDelete()->CancelButton->click();
              });
    v->cmdDelete->click();
  });
  viewSlot(main, QStringLiteral("TOWER.JPG"), "viewer-tall");
  viewSlot(main, QStringLiteral("PANORAMA.JPG"), "viewer-wide", [](daxren::frmPic* v) {
    // Grab the picture and pull it 600 pixels to the left.
    QWidget* pic = v->Picture1;
    const QPointF at(700, 300);
    auto send = [pic](QEvent::Type type, QPointF p, Qt::MouseButtons held) {
      QMouseEvent e(type, p, pic->mapToGlobal(p), Qt::LeftButton, held, {});
      QApplication::sendEvent(pic, &e);
    };
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    for (int dx = 50; dx <= 600; dx += 50) send(QEvent::MouseMove, at - QPointF(50, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    shoot(v, "viewer-wide-dragged");
  });

  main->cmdLR->click();
  shoot(main, "wall-lower-right");
  return 0;
}
