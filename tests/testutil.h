#pragma once
// Helpers shared by the tests: temporary trees, a test drive map, recorded messages.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "decoding/PageDecoder.h"
#include "files/filesystem.h"
#include "pictures/picture.h"
#include "runtime/messagebox.h"

#include <ostream>

// Readable QStrings in test failures; surrogates (bytes of names that are not UTF-8) as \uXXXX.
inline void PrintTo(const QString& s, std::ostream* os) {
  QString shown;
  for (const QChar c : s)
    shown += c.isSurrogate() ? QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper() : QString(c);
  *os << '"' << shown.toStdString() << '"';
}

namespace daxren::test {

// Writes bytes to dir/rel, creating folders on the way; returns the host path.
QString writeFile(const QString& dir, const QString& rel, const QByteArray& bytes = {});
QByteArray readFile(const QString& path);
QString makeDir(const QString& dir, const QString& rel);

// A stand-in decoded picture of 64 x 48 pixels, for page loads where the files do not matter.
Picture standInPicture();

// Names as the system keeps them, bytes rather than text, for fixtures whose names are not
// UTF-8 and for checking on disk what a command did. Paths are host paths in bytes.
void writeRaw(const QByteArray& path, const QByteArray& bytes = {});
void makeDirRaw(const QByteArray& path);
QByteArray readRaw(const QByteArray& path);  // empty when missing
bool existsRaw(const QByteArray& path);
QList<QByteArray> entriesRaw(const QByteArray& dir);  // sorted by bytes, without "." and ".."

// Removes a folder and everything in it when the scope ends, by the names' own bytes:
// QTemporaryDir leaves names that are not UTF-8 behind.
class RawTreeCleanup {
 public:
  explicit RawTreeCleanup(QByteArray dir) : dir_(std::move(dir)) {}
  ~RawTreeCleanup();
  RawTreeCleanup(const RawTreeCleanup&) = delete;
  RawTreeCleanup& operator=(const RawTreeCleanup&) = delete;

 private:
  QByteArray dir_;
};

// Runs check() in a child process as an ordinary user (nobody), for cases root would pass
// through, such as a folder without read permission. True when check() returned true.
// The caller's folders must be reachable by that user.
bool asOrdinaryUser(const std::function<bool()>& check);

// Installs a drive map for the test's lifetime and puts the default back afterwards, once no
// decode in the background (pages or pictures prepared ahead) reads the map any more.
class DriveMapScope {
 public:
  explicit DriveMapScope(fs::DriveMap map) { fs::setDriveMap(std::move(map)); }
  ~DriveMapScope() {
    decoding::PageDecoder::waitForWorkers();
    fs::setDriveMap(fs::DriveMap::systemDefault());
  }
};

// A fresh temporary folder as drive C: for the test's lifetime.
class TempDriveC {
 public:
  TempDriveC() {
    fs::DriveMap map;
    map.add('C', dir.path());
    scope_ = std::make_unique<DriveMapScope>(map);
  }
  QString path() const { return dir.path(); }
  QString filePath(const QString& rel) const { return dir.filePath(rel); }

 private:
  QTemporaryDir dir;
  std::unique_ptr<DriveMapScope> scope_;
};

// The process's high-water mark of resident memory in MiB, from the kernel; -1 if unknown.
long peakRssMiB();

// Records every message box instead of showing it.
class MessageLog {
 public:
  MessageLog();
  ~MessageLog();
  std::vector<Message> messages;
};

}  // namespace daxren::test

namespace daxren {
class frmMain;
class frmPic;
}  // namespace daxren

namespace daxren::test {
// A drive path as the search lists a file found under it, on which the file commands act: every
// name spelled as on disk (as given when nothing is there).
QString spelledOnDisk(const QString& drivePath);

// The list as a search leaves it (entries 1..n: the paths given, each entry's file spelled as on
// disk) and its first page loaded on the main window, which is opened first when it is not up:
// its load empties the list.
frmMain* showList(const QStringList& drivePaths);

// Runs action from the event loop once window() is visible (a modal window opened later in the
// test's own call), checking every few milliseconds; gives up after a few seconds.
void whenVisible(std::function<QWidget*()> window, std::function<void()> action);

// Clicks the main window's slot; `inside` runs while the viewer is up, and Close ends the
// viewer after it unless `inside` has hidden it.
void viewSlot(int slot, const std::function<void(frmPic*)>& inside = {});

// A fresh program for a window test: no windows, shared state at its start values, the end
// of the program recorded instead of leaving the event loop. Cleans up the same way after.
class ProgramScope {
 public:
  ProgramScope();
  ~ProgramScope();
  bool ended = false;
  static void settle();
};

// What the window tests share: a fresh program, its messages recorded, a fresh drive C:, and
// the main window once the test has opened it.
struct WindowTest : ::testing::Test {
  ProgramScope program;
  MessageLog log;
  TempDriveC tmp;
  frmMain* main = nullptr;
};
}  // namespace daxren::test
