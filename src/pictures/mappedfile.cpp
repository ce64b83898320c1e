#include "pictures/mappedfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>

#include "files/filesystem.h"
#include "files/fsdetail.h"
#include "pictures/picture.h"

namespace daxren {
namespace {

// A read of a mapped page that lies wholly past the file's end raises SIGBUS. Any program may
// shrink a picture while a decode reads it, so one process-wide handler turns such a read
// into zeros: it finds the faulting address among the live mappings of this table, maps
// anonymous zero pages over the rest of that mapping and marks it changed; the read then
// goes on, and the decode's owner refuses the result. Every other SIGBUS goes where it went
// before. The handler may run on any thread at any moment, so the table is plain atomics:
// no lock, no allocation.
enum SlotState : int { kFree, kTaken, kLive };  // kTaken: being set up or torn down

struct Guarded {
  std::atomic<int> state{kFree};
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::uintptr_t> length{0};  // whole pages
  std::atomic<bool> changed{false};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::uintptr_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the SIGBUS handler reads the table without locks");

std::array<Guarded, MappedFile::kMaxMapped> guarded;
// Both written once, before the handler is installed.
struct sigaction previousAction {};
std::uintptr_t pageSize = 4096;

// SIGBUS as it would have been handled without the guard.
void forwardSigbus(int sig, siginfo_t* info, void* context) {
  const struct sigaction& p = previousAction;
  if (p.sa_flags & SA_SIGINFO) {
    p.sa_sigaction(sig, info, context);
    return;
  }
  const bool sent = info->si_code <= 0;  // by kill() or raise(), not by a fault
  if (p.sa_handler == SIG_IGN && sent) return;
  if (p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN) {
    p.sa_handler(sig);
    return;
  }
  // The default action ends the process. A fault happens again as soon as this returns and
  // the instruction is retried (the kernel never ignores a fault); a sent signal is sent again
  // and delivered then.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
  if (sent) ::raise(SIGBUS);
}

void onSigbus(int sig, siginfo_t* info, void* context) {
  // BUS_ADRERR is what a read past a mapped file's end (or of a page the disk failed to
  // deliver) raises; a memory error or a sent signal is never ours to swallow.
  if (info->si_code == BUS_ADRERR) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Guarded& g : guarded) {
      if (g.state.load() != kLive) continue;
      const std::uintptr_t start = g.start.load();
      const std::uintptr_t length = g.length.load();
      if (address < start || address - start >= length) continue;
      // The file ends before this page, so every later page lies past it too: zeros from here
      // to the mapping's end, in one call, so that a shrunk file costs one fault rather than
      // one per page (and one more piece of mapping, not thousands).
      const std::uintptr_t intoPage = address & (pageSize - 1);
      void* page = static_cast<char*>(info->si_addr) - intoPage;
      const int savedErrno = errno;
      void* zeros = ::mmap(page, start + length - (address - intoPage), PROT_READ,
                           MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      errno = savedErrno;
      if (zeros == MAP_FAILED) break;  // the read cannot go on: the fault takes its course
      g.changed.store(true);
      return;
    }
  }
  forwardSigbus(sig, info, context);
}

void installGuard() {
  static const bool installed = [] {
    pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    ::sigaction(SIGBUS, nullptr, &previousAction);
    struct sigaction action {};
    action.sa_sigaction = onSigbus;
    // On the alternate stack where a thread has one, as other handlers of faults run.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  (void)installed;
}

// Whether SIGBUS still comes to the guard: a handler installed over it since (or a sanitizer
// that keeps the signal to itself) leaves mapped files unguarded, so they are read instead.
bool guardInPlace() {
  struct sigaction now {};
  return ::sigaction(SIGBUS, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == onSigbus;
}

// A free entry of the table, taken; -1 when every entry is in use.
int takeSlot() {
  for (int i = 0; i < MappedFile::kMaxMapped; ++i) {
    int expected = kFree;
    if (guarded[static_cast<std::size_t>(i)].state.compare_exchange_strong(expected, kTaken)) return i;
  }
  return -1;
}

// Opens a file for decoding without ever waiting: a named pipe, a device or a socket would
// block the open or the read (a pipe with no writer blocks open() for good), and none of them
// is a picture. The open itself does not wait, and only a regular file is read (checked by the
// caller).
int openWithoutWaiting(const QByteArray& native, const QString& shownPath) {
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw PictureError(Failure::Changed, QStringLiteral("File not found: ") + shownPath);
    throw PictureError(Failure::IO, QStringLiteral("Cannot read: ") + shownPath);
  }
  return fd;
}

}  // namespace

// The descriptor is closed here, where it was opened, not inside QtCore: the race detector does
// not follow descriptors through Qt, and would take the number's next owner (a folder another
// thread opens) for a race with this open.
MappedFile::Descriptor::~Descriptor() { ::close(fd); }

MappedFile::MappedFile(const QString& hostPath, const QString& shownPath, qint64 maxBytes, Reading reading)
    : native_(fs::hostBytes(hostPath)), fd_(openWithoutWaiting(native_, shownPath)), shownPath_(shownPath) {
  if (::fstat(fd_.fd, &opened_) != 0 || !S_ISREG(opened_.st_mode)) {
    const bool dir = S_ISDIR(opened_.st_mode);
    throw PictureError(Failure::NotAPicture,
                       (dir ? QStringLiteral("Not a file: ") : QStringLiteral("Not a picture file: ")) + shownPath);
  }
  size_ = opened_.st_size;
  if (size_ == 0) throw PictureError(Failure::NotAPicture, QStringLiteral("Empty file: ") + shownPath);
  if (size_ > maxBytes) throw PictureError(Failure::TooLarge, QStringLiteral("File too large: ") + shownPath);

  if (reading == Reading::Peek)
    peek();
  else
    map(true);
}

// readAround: the start read ahead at once, as a decode wants; else each page as touched.
void MappedFile::map(bool readAround) {
  installGuard();
  slot_ = guardInPlace() ? takeSlot() : -1;
  if (slot_ < 0) {
    readWhole();  // unguarded, or every guard in use: a copy needs none
    return;
  }
  Guarded& g = guarded[static_cast<std::size_t>(slot_)];
  const auto length = static_cast<std::size_t>(size_);
  // Pages come in as they are read: no MAP_POPULATE.
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_.fd, 0);
  if (p == MAP_FAILED) {
    g.state.store(kFree);
    slot_ = -1;
    readWhole();  // not mappable (a pipe-like file system): read it instead
    return;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  g.start.store(start);
  g.length.store((static_cast<std::uintptr_t>(length) + pageSize - 1) & ~(pageSize - 1));
  g.changed.store(false);
  g.state.store(kLive);  // guarded from here on, before anyone reads it
  data_ = static_cast<const uchar*>(p);
  if (readAround)
    adviseReading();
  else
    ::madvise(p, length, MADV_RANDOM);
}

// The first page into a buffer of the file's own, the system told not to read around it.
void MappedFile::peek() {
  whole_ = false;
  ::posix_fadvise(fd_.fd, 0, 0, POSIX_FADV_RANDOM);
  const auto want = static_cast<std::size_t>(std::min(opened_.st_size, static_cast<off_t>(kPeekBytes)));
  copy_.reset(new (std::nothrow) uchar[want]);
  if (!copy_) throw PictureError(Failure::IO, QStringLiteral("Cannot read: ") + shownPath_);
  ssize_t n = 0;
  do {
    n = ::pread(fd_.fd, copy_.get(), want, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw PictureError(Failure::IO, QStringLiteral("Picture could not be read: ") + shownPath_);
  data_ = copy_.get();
  size_ = n;  // fewer when the file shrank since it was opened
}

void MappedFile::mapTouched() {
  if (whole_) return;
  ::posix_fadvise(fd_.fd, 0, 0, POSIX_FADV_NORMAL);  // a decode reads on through the file
  copy_.reset();
  data_ = nullptr;
  size_ = opened_.st_size;
  try {
    map(false);
  } catch (...) {
    size_ = 0;  // no bytes at hand: data() is empty, and whole() still false
    throw;
  }
  whole_ = true;
}

void MappedFile::readAhead() {
  mapTouched();
  if (slot_ < 0) return;
  ::madvise(const_cast<uchar*>(data_), static_cast<std::size_t>(size_), MADV_NORMAL);
  adviseReading();
}

fs::FileIdentity MappedFile::identity() const { return fs::detail::identityOf(opened_); }

// A fault in a mapped file makes the system read around it as far as the disk's read-ahead
// reaches (8 MB on some machines: all of a photo), where read() starts small and grows. A
// quick look reads a photo's start (its headers, the camera's preview, the tables before the
// picture) and its last bytes (whether it ends as a JPEG must), so those two parts read only
// what is touched, the start in one request made now. A read past the start reads around as
// before, so a whole decode costs no more.
void MappedFile::adviseReading() {
  auto* base = const_cast<uchar*>(data_);
  const auto length = static_cast<std::size_t>(size_);
  const std::size_t head = std::min<std::size_t>(length, static_cast<std::size_t>(kHeadBytes));
  ::madvise(base, head, MADV_RANDOM);
  ::madvise(base, head, MADV_WILLNEED);
  const std::size_t lastPage = (length - 1) & ~static_cast<std::size_t>(pageSize - 1);
  if (lastPage >= head) ::madvise(base + lastPage, length - lastPage, MADV_RANDOM);
}

MappedFile::~MappedFile() {
  if (slot_ < 0) return;
  Guarded& g = guarded[static_cast<std::size_t>(slot_)];
  // Out of the table before the range is unmapped: once unmapped, the addresses may become
  // someone else's mapping, whose faults are not ours.
  g.state.store(kTaken);
  ::munmap(const_cast<uchar*>(data_), static_cast<std::size_t>(size_));
  g.state.store(kFree);
}

void MappedFile::readWhole() {
  const auto length = static_cast<std::size_t>(size_);
  copy_.reset(new (std::nothrow) uchar[length]);
  if (!copy_) throw PictureError(Failure::IO, QStringLiteral("Cannot read: ") + shownPath_);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd_.fd, copy_.get() + got, length - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PictureError(Failure::IO, QStringLiteral("Picture could not be read: ") + shownPath_);
    if (n == 0) {
      // Shrunk while read: the rest reads as zeros, as it would through a mapping.
      std::memset(copy_.get() + got, 0, length - got);
      copyShort_ = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  data_ = copy_.get();
}

bool MappedFile::changed() const {
  if (slot_ < 0) return copyShort_;
  return guarded[static_cast<std::size_t>(slot_)].changed.load();
}

bool MappedFile::changedSinceOpen() const { return changed() || !stillAsOpened(); }

bool MappedFile::stillAsOpened() const {
  struct stat now {};
  if (::fstat(fd_.fd, &now) != 0) return false;
  if (now.st_size != opened_.st_size || now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec)
    return false;
  struct stat atPath {};
  if (::stat(native_.constData(), &atPath) != 0) return false;
  return atPath.st_dev == opened_.st_dev && atPath.st_ino == opened_.st_ino;
}

}  // namespace daxren
