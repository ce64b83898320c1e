// One picture opened in the viewer: BIG.JPG of a host folder (as drive C:) is put on the wall,
// and the viewer shows it at full size once through ShowCurrent.
//   bench_viewer HOSTDIR
// Prints to stderr the seconds ShowCurrent took and the process's peak resident memory. When the
// folder also holds NEXT.JPG (another 6000 x 4000 picture), it is the page's second picture: after
// the first is shown and a second of idle, the step to it (">") is timed too, with the picture the
// viewer prepared meanwhile.
// Exits 1 unless the viewer ends up holding the whole 6000 x 4000 picture under its path, so that
// a failed decode never passes as a fast one.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <cstdio>

#include "app/forms.h"
#include "bench_util.h"
#include "decoding/PageDecoder.h"
#include "files/filesystem.h"
#include "program/application.h"
#include "runtime/runtime.h"
#include "state/Module1.h"
#include "viewer/PictureBox.h"
#include "viewer/frmPic.h"
#include "wall/frmMain.h"

namespace {

const QSize kSize(6000, 4000);
const QString kPath = QStringLiteral("C:\\BIG.JPG");
const QString kNext = QStringLiteral("C:\\NEXT.JPG");

bool holds(daxren::frmPic* v, const QString& path) {
  const QSize got = v->Picture1->picture().size();
  if (got != kSize) {
    std::fprintf(stderr, "the viewer holds a picture of %d x %d, not %d x %d\n", got.width(), got.height(),
                 kSize.width(), kSize.height());
    return false;
  }
  if (v->Picture1->Tag != path) {
    std::fprintf(stderr, "the viewer's tag is '%s', not '%s'\n", qPrintable(v->Picture1->Tag), qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bench::useOffscreenScreen();
  QApplication app(argc, argv);
  const daxren::decoding::DecodersScope decoders;  // ends before the application object
  daxren::initApplication(app);
  // Nothing here may end the run before the figures are printed.
  daxren::Runtime::instance().setEndHook([] {});

  const QStringList args = app.arguments();
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: bench_viewer HOSTDIR\n");
    return 2;
  }
  const QString hostDir = QFileInfo(args[1]).absoluteFilePath();
  if (!QFileInfo(hostDir + QStringLiteral("/BIG.JPG")).isFile()) {
    std::fprintf(stderr, "%s holds no BIG.JPG\n", qPrintable(hostDir));
    return 1;
  }

  daxren::fs::DriveMap map;
  map.add(QChar('C'), hostDir);
  daxren::fs::setDriveMap(map);

  // Loading the main window empties the list count, so the list is filled after it.
  daxren::forms::frmMain()->Show();
  bench::settle();

  namespace M = daxren::Module1;
  const bool step = QFileInfo(hostDir + QStringLiteral("/NEXT.JPG")).isFile();
  M::picList[1] = M::picFile[1] = kPath;
  M::picList[2] = M::picFile[2] = kNext;
  M::picCount = step ? 2 : 1;
  M::listPos = 0;
  // The wall's thumbnail and the viewer window itself are set up before the timing starts:
  // only the full-size load and showing of the picture are measured.
  daxren::forms::frmMain()->DisplayPics();
  M::picIndex = 0;
  daxren::frmPic* v = daxren::forms::frmPic().get();

  QElapsedTimer timer;
  timer.start();
  v->ShowCurrent();
  const qint64 ns = timer.nsecsElapsed();

  if (!holds(v, kPath)) return 1;
  std::fprintf(stderr, "viewer load %.6f s\n", double(ns) / 1e9);

  if (step) {
    // A second of looking at the picture, then ">".
    QEventLoop wait;
    QTimer::singleShot(1000, &wait, &QEventLoop::quit);
    wait.exec();
    timer.restart();
    v->cmdNext->click();
    const qint64 stepNs = timer.nsecsElapsed();
    if (!holds(v, kNext)) return 1;
    std::fprintf(stderr, "viewer step %.6f s\n", double(stepNs) / 1e9);
  }
  std::fprintf(stderr, "peak RSS %ld KiB\n", bench::peakRssKiB());
  return 0;
}
