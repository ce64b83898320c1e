// The search on disks that misbehave as real ones do: a listing that hangs (a network mount
// gone away), a slow one, a file system that shows a folder as its own ancestor, a read that
// runs out of memory, and a folder of a great many names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "files/filesystem.h"
#include "mounts.h"
#include "scan/FolderReadAhead.h"
#include "scan/HeadlessScanView.h"
#include "scan/ScanFolders.h"
#include "state/Module1.h"
#include "testutil.h"

using namespace daxren;
namespace M = daxren::Module1;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct DiskScanTest : ::testing::Test {
  std::unique_ptr<test::DriveMapScope> scope;
  HeadlessScanView view;

  void SetUp() override {
    M::Reset();
    view.path = "C:\\";
    view.checked[3] = true;  // jpg
  }
  void TearDown() override {
    daxren::testing::failReadsWithBadAlloc(0);
    daxren::testing::setNamesAheadBound(0);
    M::Reset();
  }
  void searchIn(const QString& hostRoot) {
    fs::DriveMap map;
    map.add('C', hostRoot);
    scope.reset();  // the map before it is restored first
    scope = std::make_unique<test::DriveMapScope>(map);
  }
  static QStringList list() {
    QStringList out;
    for (int i = 1; i <= int(M::picCount); ++i) out << M::picList[i];
    return out;
  }
  // A search that does not end by itself fails here instead of hanging the tests.
  void boundTheSearch(double seconds) {
    const Clock::time_point start = Clock::now();
    view.onYield = [this, start, seconds] {
      if (secondsSince(start) > seconds) {
        ADD_FAILURE() << "the search did not end within " << seconds << " s";
        view.running = false;
      }
    };
  }
};

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

std::unique_ptr<test::Mount> testFs(const QStringList& options, QString* why) {
  if (kThreadSanitizer) {
    *why = QStringLiteral("ThreadSanitizer cannot fork the mount's driver from a process with threads");
    return nullptr;
  }
  return test::Mount::make(test::Mount::Kind::TestFs, options, why);
}

// A door a reader waits at until the test opens it (or 10 s pass: a walk that waited for it
// without yielding then fails its test instead of hanging it).
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 10s, [this] { return open; });
  }
  void release() {
    {
      const std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

// Empty files made fast: one openat a file in an open folder.
void makeEmptyFiles(const QString& dir, int count, const std::function<QByteArray(int)>& name) {
  QDir().mkpath(dir);
  const int d = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(d, 0);
  for (int i = 0; i < count; ++i) {
    const int f = ::openat(d, name(i).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    ::close(f);
  }
  ::close(d);
}

}  // namespace

TEST_F(DiskScanTest, AHungListingNeitherFreezesTheWalkNorHoldsUpStop) {
  // "stuck" never lists until released: the walk waits for it in slices, yielding between
  // them, and Stop ends the search while the listing is still hung. Hung for real on a
  // daxren-testfs mount, and held in a hook, which the read-ahead cannot tell apart and which
  // runs where nothing can be mounted.
  for (const bool mounted : {true, false}) {
    SCOPED_TRACE(mounted ? "a hung mount" : "a read held before it starts");
    M::Reset();
    view = HeadlessScanView();
    view.path = "C:\\";
    view.checked[3] = true;
    QTemporaryDir plain;
    std::unique_ptr<test::Mount> mount;
    auto gate = std::make_shared<Gate>();  // shared with a reader that may outlive the test
    QString backing = plain.path(), root = plain.path();
    if (mounted) {
      QString why;
      mount = testFs({"--hang", "stuck", "--hang-seconds", "10"}, &why);
      if (!mount) {
        std::printf("skipped the hung mount: %s\n", qPrintable(why));
        continue;
      }
      backing = mount->backing();
      root = mount->path();
    } else {
      daxren::testing::setBeforeRead([gate](const QString& name) {
        if (name == QLatin1String("stuck")) gate->wait();
      });
    }
    for (const char* f : {"a/x.jpg", "b/y.jpg", "stuck/s.jpg", "z/w.jpg"}) test::writeFile(backing, f);
    searchIn(root);

    const Clock::time_point start = Clock::now();
    Clock::time_point hungSince{}, stoppedAt{};
    double longestGap = 0;
    Clock::time_point lastYield = start;
    int yieldsWhileHung = 0;
    view.onYield = [&] {
      const Clock::time_point now = Clock::now();
      if (view.label1 == "C:  \\stuck  \\") {
        if (hungSince == Clock::time_point{}) hungSince = now;
        ++yieldsWhileHung;
        longestGap = std::max(longestGap, std::chrono::duration<double>(now - lastYield).count());
        if (secondsSince(hungSince) >= 1.0 && view.running) {
          view.running = false;  // Stop pressed a second into the hang
          stoppedAt = Clock::now();
        }
      }
      lastYield = now;
      if (secondsSince(start) > 30) view.running = false;  // never reached the hung folder
    };
    const ScanStats s = ScanFolders(view);
    const double answered = secondsSince(stoppedAt);
    daxren::testing::setBeforeRead(nullptr);
    // Only now is the listing released; the reader left behind returns into nothing.
    if (mounted)
      test::writeFile(backing, "stuck.release");
    else
      gate->release();

    ASSERT_NE(stoppedAt, Clock::time_point{}) << "the walk never waited for the hung folder";
    // About ten yields a second (a loaded machine may stretch a gap, never to a freeze).
    EXPECT_GE(yieldsWhileHung, 5);
    EXPECT_LE(longestGap, 0.5);
    EXPECT_LE(answered, 1.0) << "Stop took " << answered << " s";
    // What was found before the hung folder is kept, as any stopped search keeps it.
    EXPECT_EQ(list(), QStringList({"C:\\A\\X.JPG", "C:\\B\\Y.JPG"}));
    EXPECT_EQ(s.dirsScanned, 3);
  }
}

TEST_F(DiskScanTest, SlowListingsCyclesAndFailedReadsEndTheSearchByItself) {
  struct Case {
    const char* what;
    QStringList mountOptions;  // empty: a plain folder
    int badAllocs;
    const char* badAllocFolder;
    QStringList expected;
    int dirsScanned;
  };
  const QStringList all = {"C:\\A\\X.JPG", "C:\\A\\B\\Y.JPG", "C:\\LOOP\\L.JPG", "C:\\Z\\W.JPG"};
  const Case cases[] = {
      {"slow listings", {"--delay-ms", "40"}, 0, "", all, 5},
      // loop shows the root again: it is an ancestor, not walked a second time.
      {"a cycle", {"--cycle", "loop"}, 0, "", {"C:\\A\\X.JPG", "C:\\A\\B\\Y.JPG", "C:\\Z\\W.JPG"}, 5},
      {"no memory for one folder", {}, 1, "a", {"C:\\LOOP\\L.JPG", "C:\\Z\\W.JPG"}, 4},
      {"no memory for a folder below", {}, 1, "b", {"C:\\A\\X.JPG", "C:\\LOOP\\L.JPG", "C:\\Z\\W.JPG"}, 5},
      {"no memory for the root", {}, 1, "", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    M::Reset();
    view = HeadlessScanView();
    view.path = "C:\\";
    view.checked[3] = true;
    std::unique_ptr<test::Mount> mount;
    QTemporaryDir plain;
    QString root = plain.path();
    if (!c.mountOptions.isEmpty()) {
      QString why;
      mount = testFs(c.mountOptions, &why);
      if (!mount) {
        std::printf("skipped %s: %s\n", c.what, qPrintable(why));
        continue;
      }
      root = mount->backing();
    }
    for (const char* f : {"a/x.jpg", "a/b/y.jpg", "loop/l.jpg", "z/w.jpg"}) test::writeFile(root, f);
    searchIn(mount ? mount->path() : plain.path());
    daxren::testing::failReadsWithBadAlloc(c.badAllocs, QString::fromLatin1(c.badAllocFolder));
    boundTheSearch(30);
    const ScanStats s = ScanFolders(view);
    daxren::testing::failReadsWithBadAlloc(0);
    EXPECT_EQ(list(), c.expected);
    EXPECT_EQ(s.dirsScanned, c.dirsScanned);
    EXPECT_EQ(view.label2, " ");  // ended as any search ends
  }
}

TEST_F(DiskScanTest, AFolderOfManyNamesGivesEveryPictureWithinTheBound) {
  // 200,000 names in one folder, one in 500 a picture, between folders whose pictures fill
  // the read-ahead: with the bound lowered to 100 names, no read ever holds more than twice
  // that ahead of the walk, and nothing is lost.
  QTemporaryDir tmp;
  makeEmptyFiles(tmp.filePath("b"), 200000, [](int i) {
    return QStringLiteral("n%1.%2").arg(i, 6, 10, QChar('0')).arg(i % 500 == 0 ? "jpg" : "txt").toLatin1();
  });
  // As the search's keys sort: the folder, "/", the name; then the "/" as "\\".
  QStringList expected;
  for (int i = 0; i < 200000; i += 500) expected << QStringLiteral("C:\\B/N%1.JPG").arg(i, 6, 10, QChar('0'));
  for (const char* folder : {"a", "c"})
    for (int d = 0; d < 10; ++d)
      for (int p = 0; p < 30; ++p) {
        const QString rel = QStringLiteral("%1%2/p%3.jpg").arg(folder).arg(d).arg(p, 2, 10, QChar('0'));
        test::writeFile(tmp.path(), rel);
        expected << "C:\\" + rel.toUpper();
      }
  std::sort(expected.begin(), expected.end());
  for (QString& e : expected) e.replace('/', '\\');
  searchIn(tmp.path());
  daxren::testing::setNamesAheadBound(100);
  boundTheSearch(120);
  const ScanStats s = ScanFolders(view);
  EXPECT_EQ(list(), expected);
  EXPECT_GT(s.mostNamesAhead, 0u);
  EXPECT_LE(s.mostNamesAhead, 200u);
}

TEST_F(DiskScanTest, PastTheLimitOnlyThePicturesTheCollectionCanReachAreHeld) {
  // 30,000 pictures in folders whose walk order is not their sorted order (D1, D1\S, D10:
  // "C:\D10\" sorts before "C:\D1\S\"): the list is the first 9,999 in sorted order, and the
  // walk never held the names of all of them.
  QTemporaryDir tmp;
  struct Folder {
    QString rel, key;
  };
  std::vector<Folder> folders;
  for (int d = 0; d < 25; ++d) {
    const QString top = QStringLiteral("d%1").arg(d);
    folders.push_back({top, "C:\\" + top.toUpper() + "\\"});
    folders.push_back({top + "/s", "C:\\" + top.toUpper() + "\\S\\"});
  }
  for (const Folder& f : folders)
    makeEmptyFiles(tmp.filePath(f.rel), 600,
                   [](int i) { return QStringLiteral("p%1.jpg").arg(i, 3, 10, QChar('0')).toLatin1(); });
  std::stable_sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) { return a.key < b.key; });
  QStringList expected;
  for (const Folder& f : folders)
    for (int i = 0; i < 600 && expected.size() < 9999; ++i)
      expected << f.key.left(f.key.size() - 1) + QStringLiteral("/P%1.JPG").arg(i, 3, 10, QChar('0'));
  std::sort(expected.begin(), expected.end());
  for (QString& e : expected) e.replace('/', '\\');

  searchIn(tmp.path());
  int messages = 0;
  view.onMessage = [&](const QString&, const QString&) { ++messages; };
  boundTheSearch(120);
  const ScanStats s = ScanFolders(view);
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(list(), expected);
  EXPECT_LE(s.mostPicturesHeld, 2u * 10000 + 600);
}

namespace {
int threadsOfThisProcess() {
  return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}
}  // namespace

TEST_F(DiskScanTest, SearchesStoppedOnAHungFolderLeaveOneReaderBehindNotOneEach) {
  // Go and Stop again and again on a tree whose folder "stuck" never lists: the first search
  // leaves its reader in it; every later one passes the folder over as unreadable and ends by
  // itself, so the threads left behind stay one however often the user tries.
  QTemporaryDir plain;
  for (const char* f : {"a/x.jpg", "stuck/s.jpg", "z/w.jpg"}) test::writeFile(plain.path(), f);
  auto gate = std::make_shared<Gate>();  // shared with the reader that outlives the searches
  daxren::testing::setBeforeRead([gate](const QString& name) {
    if (name == QLatin1String("stuck")) gate->wait();
  });
  searchIn(plain.path());
  const int readersBefore = FolderReadAhead::leftBehindReaders();
  int threadsAfterFirst = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    M::Reset();
    view = HeadlessScanView();
    view.path = "C:\\";
    view.checked[3] = true;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastYield = start;
    double longestGap = 0;
    view.onYield = [&] {
      longestGap = std::max(longestGap, secondsSince(lastYield));
      lastYield = Clock::now();
      if (secondsSince(start) > 0.5) view.running = false;  // Stop
    };
    const ScanStats s = ScanFolders(view);
    EXPECT_LE(longestGap, 0.5);
    if (round == 0) {
      threadsAfterFirst = threadsOfThisProcess();
      EXPECT_EQ(FolderReadAhead::leftBehindReaders(), readersBefore + 1);
    } else {
      // Ended by itself, "stuck" passed over as a folder that cannot be read.
      EXPECT_LT(secondsSince(start), 0.5);
      EXPECT_EQ(list(), QStringList({"C:\\A\\X.JPG", "C:\\Z\\W.JPG"}));
      EXPECT_EQ(s.dirsScanned, 4);
      EXPECT_EQ(FolderReadAhead::leftBehindReaders(), readersBefore + 1);
      EXPECT_LE(threadsOfThisProcess(), threadsAfterFirst);
    }
  }
  daxren::testing::setBeforeRead(nullptr);
  gate->release();
  // The reader returns and takes its mark off: the folder is read again.
  const Clock::time_point released = Clock::now();
  while (FolderReadAhead::leftBehindReaders() > readersBefore && secondsSince(released) < 5)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(FolderReadAhead::leftBehindReaders(), readersBefore);
}
