/*
 * Builds the files, windows and state that tests run against, and clears them away again. Host
 * files are handled through Qt where names are text, and through system calls on bytes where they
 * may not be UTF-8. For the windows, showList fills the shared list and loads a page, and viewSlot
 * clicks a slot after whenVisible has set a timer to act while the viewer is up. ProgramScope
 * surrounds a test and closes the windows before it resets the shared state they use.
 */
#include "testutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace daxren::test {

// A failed or short write ends the whole run by qFatal, since a test on a missing fixture would
// prove nothing.
QString writeFile(const QString& dir, const QString& rel, const QByteArray& bytes) {
  const QString path = QDir(dir).filePath(rel);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
  return path;
}

Picture standInPicture() {
  Picture p;
  p.image = QImage(64, 48, QImage::Format_RGB32);
  p.image.fill(Qt::darkGreen);
  p.pixels = p.image.size();
  p.format = "bmp";
  p.Width = pictures::himetricFromPixels(64);
  p.Height = pictures::himetricFromPixels(48);
  return p;
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString makeDir(const QString& dir, const QString& rel) {
  const QString path = QDir(dir).filePath(rel);
  QDir().mkpath(path);
  return path;
}

void writeRaw(const QByteArray& path, const QByteArray& bytes) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.constData(), bytes.size()) != bytes.size()) qFatal("cannot write a raw name");
  ::close(fd);
}

void makeDirRaw(const QByteArray& path) {
  if (::mkdir(path.constData(), 0755) != 0 && errno != EEXIST) qFatal("cannot make a raw folder");
}

QByteArray readRaw(const QByteArray& path) {
  QFile f;
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // Once this succeeds f owns fd and closes it; if it fails, fd is still ours to close.
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return {};
  }
  return f.readAll();
}

// lstat does not follow links, so a link to nothing counts as there.
bool existsRaw(const QByteArray& path) {
  struct stat st {};
  return ::lstat(path.constData(), &st) == 0;
}

QList<QByteArray> entriesRaw(const QByteArray& dir) {
  QList<QByteArray> out;
  DIR* d = ::opendir(dir.constData());
  if (!d) return out;
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out << QByteArray(e->d_name);
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// FTW_DEPTH visits a folder after its contents, so it can be empty when its turn comes; FTW_PHYS
// keeps links from being followed, so a link goes and its target stays.
RawTreeCleanup::~RawTreeCleanup() {
  // Deepest first; an entry that cannot be removed does not stop the rest.
  auto removeOne = [](const char* path, const struct stat*, int, FTW*) {
    std::remove(path);
    return 0;
  };
  ::nftw(dir_.constData(), removeOne, 64, FTW_DEPTH | FTW_PHYS);
}

bool asOrdinaryUser(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t pid = ::fork();
  // The child reports by its exit status alone, 0 for true, and leaves by _exit so that the
  // parent's exit handlers do not run in it as well.
  if (pid == 0) {
    // The group goes first: once the user is changed there is no right left to change it. If
    // either step fails, check() is not run.
    const bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && check();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  // A failed fork, or a child ended by a signal, counts as false.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long peakRssMiB() {
  // /proc files report no size, so the whole text is read rather than tested for its end.
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return -1;
  // The kernel gives kB: a line reading VmHWM: 204800 kB yields 200.
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong() / 1024;
  return -1;
}

MessageLog::MessageLog() {
  setMessageRecorder([this](const Message& m) { messages.push_back(m); });
}
MessageLog::~MessageLog() { setMessageRecorder(nullptr); }

}  // namespace daxren::test

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/forms.h"
#include "desktop/screen.h"
#include "files/filesystem.h"
#include "runtime/form.h"
#include "runtime/runtime.h"
#include "state/Module1.h"
#include "viewer/frmPic.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

namespace daxren::test {
namespace {
void closeEverything() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<Form*>(w)) f->Unload();
  ProgramScope::settle();
  // Pictures still being decoded in the background (prepared pages, the viewer's neighbours)
  // end before the next test changes the drive map they read.
  decoding::PageDecoder::waitForWorkers();
}
}  // namespace

QString spelledOnDisk(const QString& drivePath) {
  try {
    bool exists = false;
    const QString host = fs::resolve(drivePath, &exists);
    const fs::Drive* drive = fs::driveMap().find(drivePath[0]);
    if (!exists || !drive) return drivePath;
    // With a root of /tmp/c, /tmp/c/Pics/a.bmp leaves /Pics/a.bmp; the leading slash goes, and
    // C:\Pics\a.bmp comes back.
    QString rest = host.mid(drive->root.size());
    while (rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
    return QString(drive->letter) + QStringLiteral(":\\") + rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
  } catch (const fs::FsError&) {
    return drivePath;
  }
}

frmMain* showList(const QStringList& drivePaths) {
  if (!forms::frmMain().loaded() || !forms::frmMain()->isVisible()) forms::frmMain()->Show();
  frmMain* main = forms::frmMain().get();
  for (int i = 0; i < drivePaths.size(); ++i) {
    Module1::picList[i + 1] = drivePaths[i];
    Module1::picFile[i + 1] = spelledOnDisk(drivePaths[i]);
  }
  Module1::picCount = drivePaths.size();
  Module1::listPos = 0;
  main->DisplayPics();
  return main;
}

void whenVisible(std::function<QWidget*()> window, std::function<void()> action) {
  auto* timer = new QTimer;
  auto tries = std::make_shared<int>(0);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, window, action] {
    QWidget* w = window();
    // 1000 rounds of 5 ms make about five seconds; after that the timer ends without running
    // action.
    if ((w && w->isVisible()) || ++*tries > 1000) {
      // Stopped before action runs, as action may start an event loop of its own in which the
      // timer would fire again.
      timer->stop();
      timer->deleteLater();
      if (w && w->isVisible()) action();
    }
  });
  timer->start();
}

void viewSlot(int slot, const std::function<void(frmPic*)>& inside) {
  // Set up before the click, which returns only after the viewer has closed.
  whenVisible([] { return forms::frmPic().get(); },
              [inside] {
                frmPic* v = forms::frmPic().get();
                if (inside) inside(v);
                if (v->isVisible()) v->cmdClose->click();
              });
  QTest::mouseClick(forms::frmMain()->Image1[slot], Qt::LeftButton);
}

void ProgramScope::settle() {
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    // processEvents can leave deleteLater deletions waiting, so they are sent by hand; the rounds
    // repeat because handling one event can post another.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

ProgramScope::ProgramScope() {
  Runtime::instance().setEndHook([this] { ended = true; });
  closeEverything();
  // Cleared after closeEverything, as closing windows left from before may itself call the end
  // hook and set it.
  ended = false;
  Runtime::instance().resetEnded();
  Module1::Reset();
}

ProgramScope::~ProgramScope() {
  closeEverything();
  Runtime::instance().setEndHook(nullptr);
  Runtime::instance().resetEnded();
  setWorkAreaOverride(std::nullopt);
  Module1::Reset();
}

}  // namespace daxren::test
