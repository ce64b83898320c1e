// One page load of the wall: the pictures of a host folder (as drive C:) go into the picture
// list, the main window opens, and the first page of 70 is loaded once by DisplayPics.
//   bench_page [--placeholders] [--flip] [--bytes-read] [--quit] HOSTDIR [SHOWN.png EXACT.png]
// With two more arguments, the wall is saved as a picture when the page load returns and again
// when the last exact picture is in, to compare with the wall of another corpus.
// Prints to stderr the seconds the page load took (until DisplayPics returns with every slot
// filled), the seconds until the last exact picture was swapped in for a quick first look (the
// same figure when there was none), how many slots showed a quick look, and the process's peak
// resident memory. Exits 1 if any slot did not get its picture, so that a failed decode never
// passes as a fast one; with --placeholders (a page of files made to fail) it counts the slots
// that show the cannot-load stand-in instead. With --flip the list holds the folder's 70
// pictures twice, as two pages: once the first page is complete and has been idle for two
// seconds, ">" is pressed, and the seconds until every slot of the second page is filled are
// printed too, with how many of its thumbnails had been prepared in the meantime.
// With --quit the program then ends as DaxRen does when its window closes, without waiting for
// the background's work first, and prints "quit S s": the time the ending took (a read that does
// not return is not waited for past its bound).
// With --bytes-read every file of the folder is dropped from the page cache before the page
// load, and the bytes of them in the cache are counted twice: when the page load returns, with
// the exact pictures behind quick looks held back until then ("bytes read", what the quick
// looks read), and once the last exact picture is in ("bytes read with exact"). Not a run to
// time: the files come from disk, and the exact pictures wait for the first count. With the
// desktop's thumbnail cache on, its cached files count among the files read.
// Last it waits for what the page left to the background (the cache's writes) and prints when
// that was done ("settled") and how many pictures were decoded from their files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/forms.h"
#include "bench_util.h"
#include "decoding/PageDecoder.h"
#include "files/filesystem.h"
#include "files/thumbcache/thumbcache.h"
#include "pictures/picture.h"
#include "program/application.h"
#include "runtime/runtime.h"
#include "state/Module1.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

namespace {

constexpr int kSlots = 70;

// The files of a folder, by their host names.
QStringList filesOf(const QString& hostDir) {
  QStringList paths;
  for (const QString& name : QDir(hostDir).entryList(QDir::Files | QDir::Hidden))
    paths << hostDir + QLatin1Char('/') + name;
  return paths;
}

// Drops each file's pages from the page cache (they are clean), so that the next reads come
// from disk and the cache shows what was read since.
void evict(const QStringList& paths) {
  for (const QString& p : paths) {
    const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// The bytes of these files in the page cache, from mincore on a fresh mapping of each (the
// last page counts only the file's part of it).
long long bytesCached(const QStringList& paths) {
  const long long page = ::sysconf(_SC_PAGESIZE);
  long long total = 0;
  for (const QString& p : paths) {
    const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      const auto size = static_cast<std::size_t>(st.st_size);
      void* m = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
      if (m != MAP_FAILED) {
        std::vector<unsigned char> resident((size + std::size_t(page) - 1) / std::size_t(page));
        if (::mincore(m, size, resident.data()) == 0)
          for (std::size_t i = 0; i < resident.size(); ++i)
            if (resident[i] & 1) total += std::min<long long>(page, st.st_size - static_cast<long long>(i) * page);
        ::munmap(m, size);
      }
    }
    ::close(fd);
  }
  return total;
}

// Holds back the exact pictures behind quick looks (the decodes that ask for no quick look;
// each of a page load's asks for one) until opened; a minute at most, so that a page load that
// asked for none would not be held for good.
class Gate {
 public:
  void close() {
    std::lock_guard lock(m_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::minutes(1), [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  bench::useOffscreenScreen();
  QApplication app(argc, argv);
  const daxren::decoding::DecodersScope decoders;  // ends before the application object
  daxren::initApplication(app);
  // Nothing here may end the run before the figures are printed.
  daxren::Runtime::instance().setEndHook([] {});

  QStringList args = app.arguments();
  const bool placeholdersAllowed = args.removeAll(QStringLiteral("--placeholders")) > 0;
  const bool flip = args.removeAll(QStringLiteral("--flip")) > 0;
  const bool bytesRead = args.removeAll(QStringLiteral("--bytes-read")) > 0;
  const bool quitAfter = args.removeAll(QStringLiteral("--quit")) > 0;
  if (args.size() != 2 && args.size() != 4) {
    std::fprintf(stderr,
                 "usage: bench_page [--placeholders] [--flip] [--bytes-read] [--quit] HOSTDIR [SHOWN.png EXACT.png]\n");
    return 2;
  }
  auto save = [&](int arg) {
    if (args.size() == 4 && !daxren::forms::frmMain()->grab().save(args[arg]))
      std::fprintf(stderr, "cannot write %s\n", qPrintable(args[arg]));
  };
  const QString hostDir = QFileInfo(args[1]).absoluteFilePath();
  // Every file with one of the picture types' extensions, as a search for all of them lists.
  QDir folder(hostDir);
  folder.setNameFilters({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.bmp"),
                         QStringLiteral("*.gif"), QStringLiteral("*.ico"), QStringLiteral("*.wmf")});
  folder.setFilter(QDir::Files);
  QStringList names = folder.entryList();
  for (QString& n : names) n = n.toUpper();
  std::sort(names.begin(), names.end());
  names.removeDuplicates();
  if (names.size() < kSlots) {
    std::fprintf(stderr, "%s holds %lld pictures; a full page needs %d\n", qPrintable(hostDir),
                 static_cast<long long>(names.size()), kSlots);
    return 1;
  }

  daxren::fs::DriveMap map;
  map.add(QChar('C'), hostDir);
  daxren::fs::setDriveMap(map);

  // Loading the window lays out the empty wall and empties the list count, so the list is
  // filled after it; the window is shown and painted before the timing starts.
  daxren::frmMain* wall = daxren::forms::frmMain().get();
  daxren::forms::frmMain()->Show();
  bench::settle();

  namespace M = daxren::Module1;
  for (int i = 0; i < kSlots; ++i) M::picList[i + 1] = M::picFile[i + 1] = QStringLiteral("C:\\") + names[i];
  for (int i = 0; i < kSlots && flip; ++i) M::picList[kSlots + i + 1] = M::picFile[kSlots + i + 1] = M::picList[i + 1];
  M::picCount = flip ? 2 * kSlots : kSlots;
  M::listPos = 0;
  const QStringList pictureFiles = filesOf(hostDir);
  // What a page from the desktop's thumbnail cache reads is the cached files too.
  QStringList cacheFiles;
  if (daxren::pictures::thumbnailCacheOn()) {
    const QString cache = daxren::thumbcache::cacheRoot();
    for (const char* size : {"normal", "large", "x-large", "xx-large"})
      cacheFiles << filesOf(cache + QLatin1Char('/') + QLatin1String(size));
  }
  const QStringList files = pictureFiles + cacheFiles;
  static Gate exactGate;  // outlives the decodes of the background pool
  if (bytesRead) {
    auto& decode = daxren::decoding::PageDecoder::decodeFunction();
    decode = [real = decode](const QString& path, QSize box, int quickLongSide) {
      if (quickLongSide == 0) exactGate.pass();
      return real(path, box, quickLongSide);
    };
    exactGate.close();
    evict(files);
  }
  QElapsedTimer timer;
  timer.start();
  daxren::forms::frmMain()->DisplayPics();
  const qint64 ns = timer.nsecsElapsed();
  const int quick = wall->exactPending();
  const long long quickBytes = bytesRead ? bytesCached(files) : 0;
  const long long cacheBytes = bytesRead ? bytesCached(cacheFiles) : 0;
  exactGate.open();
  save(2);  // (a run that saves pictures is not one to time)
  while (wall->exactPending() > 0) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const qint64 exactNs = timer.nsecsElapsed();
  const long long exactBytes = bytesRead ? bytesCached(files) : 0;
  save(3);

  // A slot that holds the stand-in, or no picture, or another file's tag, is a failed page.
  const QImage& standIn = daxren::pictures::placeholder().image;
  int bad = 0, standIns = 0;
  for (int i = 0; i < kSlots; ++i) {
    const daxren::ImageBox* slot = wall->Image1[i];
    const QString expected = M::picList[i + 1];
    const char* why = nullptr;
    if (slot->Tag.isEmpty())
      why = "no tag";
    else if (slot->Tag != expected)
      why = "wrong tag";
    else if (slot->picture().isNull())
      why = "no picture";
    else if (slot->picture() == standIn)
      why = "the cannot-load stand-in";
    if (why && placeholdersAllowed) {
      ++standIns;
      continue;
    }
    if (why) {
      std::fprintf(stderr, "slot %d (%s): %s [tag '%s']\n", i, qPrintable(expected), why, qPrintable(slot->Tag));
      ++bad;
    }
  }
  if (bad) {
    std::fprintf(stderr, "%d of %d slots did not get their picture\n", bad, kSlots);
    return 1;
  }

  if (flip) {
    // Two seconds of looking at the complete page, then ">".
    QElapsedTimer idle;
    idle.start();
    qint64 readyMs = -1;
    // Idle as the program is: waiting for events, not spinning, with a look every 10 ms.
    QEventLoop wait;
    QTimer look;
    // How late the window thread gets to each look: a stall while the next page is prepared
    // in the background is time a user's click would wait.
    qint64 lastLookNs = 0, worstStallNs = 0;
    QObject::connect(&look, &QTimer::timeout, [&] {
      const qint64 now = idle.nsecsElapsed();
      if (lastLookNs > 0) worstStallNs = std::max(worstStallNs, now - lastLookNs - 10'000'000);
      lastLookNs = now;
      if (readyMs < 0 && wall->neighbours().ready()) readyMs = idle.elapsed();
    });
    look.start(10);
    QTimer::singleShot(2000, &wait, &QEventLoop::quit);
    wait.exec();
    const bool prepared = wall->neighbours().ready();
    if (readyMs >= 0) std::fprintf(stderr, "prepared after %.3f s of idle\n", double(readyMs) / 1000);
    QElapsedTimer flipTimer;
    flipTimer.start();
    wall->cmdNext->click();
    const qint64 flipNs = flipTimer.nsecsElapsed();
    int filled = 0;
    for (int i = 0; i < kSlots; ++i)
      if (wall->Image1[i]->Tag == M::picList[kSlots + i + 1] && !wall->Image1[i]->picture().isNull()) ++filled;
    if (filled != kSlots) {
      std::fprintf(stderr, "after >, %d of %d slots hold the second page's pictures\n", filled, kSlots);
      return 1;
    }
    std::fprintf(stderr, "page flip %.6f s\n", double(flipNs) / 1e9);
    std::fprintf(stderr, "flip prepared %s\n", prepared ? "yes" : "no");
    std::fprintf(stderr, "window stall %.6f s\n", double(worstStallNs) / 1e9);
  }
  if (quitAfter) {
    std::fprintf(stderr, "page load %.6f s\n", double(ns) / 1e9);
    if (placeholdersAllowed) std::fprintf(stderr, "placeholders %d\n", standIns);
    QElapsedTimer ending;
    ending.start();
    const bool all = daxren::decoding::PageDecoder::shutdown();
    std::fprintf(stderr, "quit %.6f s\n", double(ending.nsecsElapsed()) / 1e9);
    std::fflush(nullptr);
    if (!all) std::_Exit(0);  // as the program ends: a stuck read is left to the kernel
    return 0;
  }
  // The work the page left to the background (the shared cache's writes), until it is done.
  daxren::decoding::PageDecoder::waitForWorkers();
  std::fprintf(stderr, "settled %.6f s\n", double(timer.nsecsElapsed()) / 1e9);
  std::fprintf(stderr, "originals decoded %d\n", daxren::pictures::testing::originalsDecoded());
  std::fprintf(stderr, "page load %.6f s\n", double(ns) / 1e9);
  std::fprintf(stderr, "exact %.6f s\n", double(exactNs) / 1e9);
  std::fprintf(stderr, "quick %d\n", quick);
  if (bytesRead) {
    std::fprintf(stderr, "bytes read %lld\n", quickBytes);
    std::fprintf(stderr, "bytes read of the cache %lld\n", cacheBytes);
    std::fprintf(stderr, "bytes read with exact %lld\n", exactBytes);
  }
  if (placeholdersAllowed) std::fprintf(stderr, "placeholders %d\n", standIns);
  std::fprintf(stderr, "peak RSS %ld KiB\n", bench::peakRssKiB());
  return 0;
}
