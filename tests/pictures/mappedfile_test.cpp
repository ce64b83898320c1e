// A picture file's mapped bytes: the open's refusals, and the guard that turns a read past the
// end of a file shrunk meanwhile into zeros and a "changed" flag instead of a SIGBUS.
#include "pictures/mappedfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "pictures/picture.h"
#include "testutil.h"

using namespace daxren;
using daxren::test::writeFile;

namespace {

const qint64 kPage = ::sysconf(_SC_PAGESIZE);
const QString kShown = QStringLiteral("C:\\PICS\\SHOWN.BMP");

// Bytes that no page of zeros could pass for: none of them is zero, and they differ page by page.
QByteArray pattern(qint64 n) {
  QByteArray b(static_cast<qsizetype>(n), Qt::Uninitialized);
  for (qint64 i = 0; i < n; ++i) b[static_cast<qsizetype>(i)] = char(1 + (i * 7 + i / 4096) % 251);
  return b;
}

int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size()); }

// Reads every byte of f and counts those that are neither the file's byte at open nor zero, and
// the zeros at or past `from` (the file's new end) that stand where the file had bytes.
struct ReadBack {
  qint64 wrong = 0;  // neither the original nor zero
  qint64 zerosBefore = 0;
  qint64 nonZeroAfter = 0;
};
ReadBack readBack(const MappedFile& f, const QByteArray& original, qint64 from) {
  ReadBack r;
  const uchar* d = f.data();
  for (qint64 i = 0; i < f.size(); ++i) {
    const auto want = static_cast<uchar>(original[static_cast<qsizetype>(i)]);
    if (d[i] != want && d[i] != 0) ++r.wrong;
    if (i < from && d[i] != want) ++r.zerosBefore;
    if (i >= from && d[i] != 0) ++r.nonZeroAfter;
  }
  return r;
}

struct MappedFileTest : ::testing::Test {
  QTemporaryDir dir;
  QString path(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
};

}  // namespace

TEST_F(MappedFileTest, RefusesWhatIsNoPictureFileByKindAndKeepsNoDescriptor) {
  ASSERT_TRUE(dir.isValid());
  writeFile(dir.path(), "small.bmp", pattern(100));
  writeFile(dir.path(), "empty.bmp");
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.bmp"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.bmp")).constData(), 0600), 0);  // no writer: open() would wait
  struct Case {
    const char* what;
    QString path;
    qint64 maxBytes;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"missing", path("missing.bmp"), 1 << 20, "File not found: "},
      {"under a file", path("small.bmp/x.bmp"), 1 << 20, "File not found: "},
      {"folder", path("folder.bmp"), 1 << 20, "Not a file: "},
      {"named pipe", path("pipe.bmp"), 1 << 20, "Not a picture file: "},
      {"empty", path("empty.bmp"), 1 << 20, "Empty file: "},
      {"over the limit", path("small.bmp"), 99, "File too large: "},
  };
  if (::geteuid() != 0) {  // root reads whatever the mode says
    writeFile(dir.path(), "locked.bmp", pattern(100));
    ASSERT_TRUE(QFile::setPermissions(path("locked.bmp"), QFileDevice::Permissions()));
    cases.push_back({"unreadable", path("locked.bmp"), 1 << 20, "Cannot read: "});
  }
  const int before = openDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      const MappedFile f(c.path, kShown, c.maxBytes);
      ADD_FAILURE() << "opened, " << f.size() << " bytes";
    } catch (const PictureError& e) {
      EXPECT_EQ(e.reason(), QLatin1String(c.reason) + kShown);
    }
  }
  EXPECT_EQ(openDescriptors(), before) << "a refused file left its descriptor open";
  const MappedFile atTheLimit(path("small.bmp"), kShown, 100);
  EXPECT_EQ(atTheLimit.size(), 100);
}

TEST_F(MappedFileTest, MappedFileReadsAsItsBytes) {
  const QByteArray bytes = pattern(3 * kPage + 123);  // a part page at the end
  writeFile(dir.path(), "p.bmp", bytes);
  const int before = openDescriptors();
  {
    const MappedFile f(path("p.bmp"), kShown, 1 << 20);
    EXPECT_TRUE(f.mapped());
    ASSERT_EQ(f.size(), bytes.size());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.size())), bytes);
    EXPECT_FALSE(f.changed());
    EXPECT_FALSE(f.changedSinceOpen());
  }
  EXPECT_EQ(openDescriptors(), before) << "the descriptor outlived the file's bytes";
}

// A quick look at a photo reads its start (headers, the camera's preview) and its last bytes:
// only those come from disk, however far the system would read ahead around a fault.
TEST_F(MappedFileTest, ReadingTheStartAndTheEndReadsNoMoreFromDisk) {
  const QByteArray bytes = pattern(1024 * kPage);  // a photo's size, past any read-ahead's reach
  writeFile(dir.path(), "p.jpg", bytes);
  const QByteArray native = QFile::encodeName(path("p.jpg"));
  const int fd = ::open(native.constData(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::fdatasync(fd);  // clean pages can be dropped from the cache
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  const MappedFile f(path("p.jpg"), kShown, 1 << 30);
  ASSERT_TRUE(f.mapped());
  auto residentBytes = [&] {
    std::vector<unsigned char> resident(static_cast<std::size_t>(f.size() / kPage));
    EXPECT_EQ(::mincore(const_cast<uchar*>(f.data()), static_cast<std::size_t>(f.size()), resident.data()), 0);
    qint64 pages = 0;
    for (const unsigned char r : resident) pages += r & 1;
    return pages * kPage;
  };
  if (residentBytes() == f.size()) GTEST_SKIP() << "this file system keeps every page (tmpfs?)";
  qint64 sum = 0;
  for (qint64 i = 0; i < 64 * 1024; i += 512) sum += f.data()[i];
  sum += f.data()[f.size() - 1];
  EXPECT_GT(sum, 0);
  EXPECT_LE(residentBytes(), MappedFile::kHeadBytes + kPage);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.size())), bytes)
      << "read whole, it is the file";
}

// A look at a header through a peek: one page read from disk, nothing mapped (no mapping to
// remove, which would interrupt every thread), and the whole file only when asked for; a file cut
// short meanwhile shows as changed once mapped, as any mapping does.
TEST_F(MappedFileTest, APeekReadsOnePageAndMapsTheFileOnlyWhenAsked) {
  const QByteArray bytes = pattern(1024 * kPage);
  writeFile(dir.path(), "p.jpg", bytes);
  const QByteArray native = QFile::encodeName(path("p.jpg"));
  auto evictAndCountResident = [&](bool evict) {
    const int fd = ::open(native.constData(), O_RDONLY);
    EXPECT_GE(fd, 0);
    if (evict) {
      ::fdatasync(fd);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    const auto length = static_cast<std::size_t>(bytes.size());
    void* m = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    std::vector<unsigned char> resident(length / static_cast<std::size_t>(kPage));
    EXPECT_EQ(::mincore(m, length, resident.data()), 0);
    ::munmap(m, length);
    ::close(fd);
    qint64 pages = 0;
    for (const unsigned char r : resident) pages += r & 1;
    return pages * kPage;
  };
  const bool evictable = evictAndCountResident(true) < bytes.size();
  {
    MappedFile f(path("p.jpg"), kShown, 1 << 30, MappedFile::Reading::Peek);
    EXPECT_FALSE(f.whole());
    EXPECT_FALSE(f.mapped());
    ASSERT_EQ(f.size(), MappedFile::kPeekBytes);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.size())),
              bytes.left(MappedFile::kPeekBytes));
    if (evictable) {
      EXPECT_LE(evictAndCountResident(false), MappedFile::kPeekBytes) << "read around the first page";
    }
    f.mapTouched();
    EXPECT_TRUE(f.whole());
    EXPECT_TRUE(f.mapped());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.size())), bytes);
    f.readAhead();  // already whole: the same bytes
    EXPECT_EQ(f.size(), bytes.size());
  }
  // Smaller than a page: the peek is the file. Cut short after the peek: zeros past the new end.
  writeFile(dir.path(), "small.jpg", bytes.left(100));
  const MappedFile small(path("small.jpg"), kShown, 1 << 30, MappedFile::Reading::Peek);
  EXPECT_EQ(small.size(), 100);
  MappedFile cut(path("p.jpg"), kShown, 1 << 30, MappedFile::Reading::Peek);
  ASSERT_EQ(::truncate(native.constData(), 10 * kPage), 0);
  cut.readAhead();
  ASSERT_EQ(cut.size(), bytes.size());
  const ReadBack r = readBack(cut, bytes, 10 * kPage);
  EXPECT_EQ(r.wrong + r.zerosBefore + r.nonZeroAfter, 0);
  EXPECT_TRUE(cut.changed());
}

// The file another program cuts short after the decode mapped it: the read goes on to the end,
// the bytes up to the new end are the file's and the rest zeros, and the file shows as changed.
TEST_F(MappedFileTest, ShrunkFileReadsAsZerosPastItsNewEnd) {
  const QByteArray bytes = pattern(64 * kPage + 100);
  for (const qint64 newEnd : {qint64(0), bytes.size() / 2 + 17}) {
    SCOPED_TRACE(newEnd);
    writeFile(dir.path(), "p.bmp", bytes);
    const MappedFile f(path("p.bmp"), kShown, 1 << 20);
    ASSERT_TRUE(f.mapped());
    EXPECT_FALSE(f.changedSinceOpen());
    ASSERT_EQ(::truncate(QFile::encodeName(path("p.bmp")).constData(), newEnd), 0);
    EXPECT_FALSE(f.changed()) << "nothing has read past the end yet";
    EXPECT_TRUE(f.changedSinceOpen()) << "the size differs from the one opened";
    const ReadBack r = readBack(f, bytes, newEnd);  // a SIGBUS here ends the test program
    EXPECT_EQ(r.wrong, 0);
    EXPECT_EQ(r.zerosBefore, 0) << "bytes before the new end were lost";
    EXPECT_EQ(r.nonZeroAfter, 0);
    EXPECT_TRUE(f.changed());
  }
}

// Another thread cuts the file short and writes it back, again and again, while two others map
// and read it: never a signal, every byte the file's or zero, and each read that met the end
// says so.
TEST_F(MappedFileTest, FileShrunkAndRegrownWhileReadNeverEndsTheProgram) {
  const QByteArray bytes = pattern(256 * kPage);
  writeFile(dir.path(), "p.bmp", bytes);
  const int fd = ::open(QFile::encodeName(path("p.bmp")).constData(), O_WRONLY);
  ASSERT_GE(fd, 0);
  constexpr int kRounds = 200;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::mt19937 random(7);
    std::uniform_int_distribution<qint64> size(0, bytes.size() - 1);
    std::uniform_int_distribution<int> pause(0, 300);
    for (int i = 0; i < kRounds; ++i) {
      if (::ftruncate(fd, static_cast<off_t>(size(random))) != 0) break;
      std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
      if (::pwrite(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), 0) != bytes.size()) break;
      std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    }
    done = true;
  });
  // Two readers, each with its own mapping of the file, as two decodes on two threads.
  struct Tally {
    int reads = 0, metTheEnd = 0, unnoticed = 0, otherErrors = 0;
    qint64 wrong = 0;
  };
  auto reader = [&] {
    Tally t;
    while (!done) {
      try {
        const MappedFile f(path("p.bmp"), kShown, 1 << 20);
        t.wrong += readBack(f, bytes, f.size()).wrong;
        ++t.reads;
        if (f.changed()) ++t.metTheEnd;
        if (f.changed() && !f.changedSinceOpen()) ++t.unnoticed;
      } catch (const PictureError& e) {
        if (e.reason() != QStringLiteral("Empty file: ") + kShown) ++t.otherErrors;  // opened while cut to nothing
      }
    }
    return t;
  };
  std::future<Tally> second = std::async(std::launch::async, reader);
  Tally all = reader();
  const Tally other = second.get();
  writer.join();
  ::close(fd);
  all.reads += other.reads;
  all.metTheEnd += other.metTheEnd;
  all.unnoticed += other.unnoticed;
  all.otherErrors += other.otherErrors;
  all.wrong += other.wrong;
  EXPECT_EQ(all.wrong, 0) << "bytes that are neither the file's nor zeros";
  EXPECT_EQ(all.unnoticed, 0);
  EXPECT_EQ(all.otherErrors, 0);
  EXPECT_GT(all.metTheEnd, 0) << "no read met a shrunk file in " << all.reads << " reads: the race was not run";
  const MappedFile whole(path("p.bmp"), kShown, 1 << 20);
  EXPECT_EQ(readBack(whole, bytes, whole.size()).zerosBefore, 0) << "the file as written last reads whole";
  EXPECT_FALSE(whole.changed());
}

// With every guard in use, a file is read into memory instead: the same bytes, and the next
// file is mapped again as soon as a guard is free.
TEST_F(MappedFileTest, FilesPastTheGuardsAreReadInstead) {
  const QByteArray bytes = pattern(2 * kPage + 5);
  writeFile(dir.path(), "p.bmp", bytes);
  std::vector<std::unique_ptr<MappedFile>> held;
  for (int i = 0; i < MappedFile::kMaxMapped; ++i) {
    held.push_back(std::make_unique<MappedFile>(path("p.bmp"), kShown, 1 << 20));
    ASSERT_TRUE(held.back()->mapped()) << "file " << i;
  }
  {
    const MappedFile read(path("p.bmp"), kShown, 1 << 20);
    EXPECT_FALSE(read.mapped());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(read.data()), static_cast<qsizetype>(read.size())), bytes);
    EXPECT_FALSE(read.changedSinceOpen());
  }
  held.pop_back();
  const MappedFile again(path("p.bmp"), kShown, 1 << 20);
  EXPECT_TRUE(again.mapped());
}

// A SIGBUS handler installed over the guard's would leave a mapping unguarded: files are read
// instead while it is there.
TEST_F(MappedFileTest, FilesAreReadInsteadWhileAnotherHandlerHasSigbus) {
  const QByteArray bytes = pattern(2 * kPage + 5);
  writeFile(dir.path(), "p.bmp", bytes);
  { const MappedFile first(path("p.bmp"), kShown, 1 << 20); }  // the guard is in place from here on
  struct sigaction guard {};
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &guard), 0);
  struct sigaction other {};
  other.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGBUS, &other, nullptr), 0);
  {
    const MappedFile read(path("p.bmp"), kShown, 1 << 20);
    EXPECT_FALSE(read.mapped());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(read.data()), static_cast<qsizetype>(read.size())), bytes);
  }
  ASSERT_EQ(::sigaction(SIGBUS, &guard, nullptr), 0);
  const MappedFile again(path("p.bmp"), kShown, 1 << 20);
  EXPECT_TRUE(again.mapped());
}

// A file replaced, grown, rewritten or deleted during the decode: what was mapped stays readable
// and the change shows.
TEST_F(MappedFileTest, FileChangedOtherwiseShowsAsChangedSinceOpen) {
  const QByteArray bytes = pattern(8 * kPage);
  const QByteArray other = pattern(8 * kPage + 1).mid(1);  // as long, every byte different
  struct Case {
    const char* what;
    std::function<void(const QString&)> change;
    bool keepsTheBytes;
  };
  const std::vector<Case> cases = {
      {"replaced by a rename",
       [&](const QString& p) {
         writeFile(dir.path(), "new.bmp", other);
         ASSERT_EQ(::rename(QFile::encodeName(path("new.bmp")).constData(), QFile::encodeName(p).constData()), 0);
       },
       true},
      {"grown",
       [&](const QString& p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::Append));
         f.write("more");
       },
       true},
      {"rewritten in place at the same size",
       [&](const QString& p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         f.write(other);
       },
       false},
      {"deleted", [&](const QString& p) { ASSERT_TRUE(QFile::remove(p)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString p = writeFile(dir.path(), "p.bmp", bytes);
    // An old modification time, so that a rewrite within the same clock tick still shows.
    const struct timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), old, 0), 0);
    const MappedFile f(p, kShown, 1 << 20);
    EXPECT_FALSE(f.changedSinceOpen());
    c.change(p);
    EXPECT_TRUE(f.changedSinceOpen());
    EXPECT_FALSE(f.changed()) << "no read met the file's end";
    if (c.keepsTheBytes) {
      EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.size())), bytes);
    }
  }
}

namespace {

// With a guarded file open, a read past the end of a file mapped without the guard (someone
// else's mapping), or a SIGBUS sent to the program, must end it as it would without the guard.
void sigbusOutsideTheGuard(const QString& folder, bool sent) {
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  writeFile(folder, "guarded.bmp", pattern(4 * kPage));
  writeFile(folder, "foreign.bin", pattern(4 * kPage));
  const MappedFile guarded(folder + QStringLiteral("/guarded.bmp"), kShown, 1 << 20);
  const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/foreign.bin")).constData(), O_RDWR);
  void* p = ::mmap(nullptr, static_cast<std::size_t>(4 * kPage), PROT_READ, MAP_SHARED, fd, 0);
  if (fd < 0 || p == MAP_FAILED) return;  // survives: the test fails
  if (sent) {
    ::raise(SIGBUS);
  } else {
    if (::ftruncate(fd, 0) != 0) return;
    std::printf("read %d\n", int(static_cast<const volatile uchar*>(p)[2 * kPage]));
  }
  std::fflush(stdout);
}

}  // namespace

TEST_F(MappedFileTest, SigbusOutsideEveryGuardedFileStillEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the test program runs Qt's threads
  for (const bool sent : {false, true}) {
    SCOPED_TRACE(sent ? "sent" : "a fault");
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's handler was there first: the guard hands it the signal, and it reports.
    EXPECT_DEATH(sigbusOutsideTheGuard(dir.path(), sent), "BUS");
#else
    EXPECT_EXIT(sigbusOutsideTheGuard(dir.path(), sent), ::testing::KilledBySignal(SIGBUS), "");
#endif
  }
}
