#include "decoding/PageDecoder.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <ctime>

#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "codecs/decodecontrol.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace daxren::decoding {

namespace {
std::atomic<bool> closing{false};  // the program is ending
// Workers left in a read that does not return, across every page: each was replaced by a new
// worker so that the page went on. Past this many no more are replaced.
std::atomic<int> stuckWorkers{0};
constexpr int kMostStuckWorkers = 16;

using Clock = std::chrono::steady_clock;

std::atomic<bool> waitsCountAsReads{false};  // testing

// Whether a thread of this process sleeps in the kernel uninterruptibly, as a read of a disk
// or a FUSE or network file that does not answer does ('D'); a thread waiting for a lock, or
// for anything else it may be woken from, sleeps interruptibly and is not stuck in a read.
bool inUninterruptibleWait(pid_t tid) {
  if (waitsCountAsReads) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(tid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // "tid (name) S ...": the state follows the last ')', as a name may hold one.
  const char* close = std::strrchr(buf, ')');
  return close && close[1] == ' ' && close[2] == 'D';
}

// The processor time a thread has spent, or -1 when it cannot be read (the thread is gone).
std::int64_t cpuNanos(clockid_t clock) {
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return -1;
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

namespace {
QThreadPool& pool(bool background = false);
}  // namespace

struct PageDecoder::State {
  std::vector<QString> paths;
  QSize box;
  int quickLongSide = 0;
  std::function<void(int)> ready_fn;
  DecodeFn decode;
  bool background = false;
  bool identify = false;
  bool preparing = false;
  std::atomic<int> next{0};
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::mutex notifyMutex;  // held while ready_fn runs, so that none runs after the destructor
  std::condition_variable ready;
  std::vector<Decoded> results;
  std::vector<bool> done;
  std::vector<bool> given;  // set before the workers start, only read afterwards
  // What the waiting thread knows of each slot's worker, under mutex: a worker that spends no
  // processor time for kStuckAfter, and is not waiting for memory, is in a read that does not
  // return (a stalled network or FUSE file); its slot is given up and another worker goes on.
  struct Watch {
    bool started = false, abandoned = false;
    bool replaced = false;  // a new worker took its place in the pool
    clockid_t clock{};
    pid_t tid = 0;
    std::int64_t cpu = -1;
    Clock::time_point since{};
  };
  std::vector<Watch> watch;
  std::unique_ptr<std::atomic<bool>[]> waitingForMemory;
  int priority = 1;
  std::atomic<int> workers{0};  // worker tasks queued or running for this page
  int stuckHere = 0;            // of them, in a read given up (under mutex)

  // Workers take the next index, so the pictures come in the order the loader needs them. A
  // background worker takes one and then tells its caller to queue it again.
  bool work() {
    for (;;) {
      const int i = next.fetch_add(1);
      if (i >= int(paths.size()) || cancelled || closing) return false;
      if (given[i]) continue;  // at hand from the start
      Decoded d;
      if (!paths[i].isEmpty()) {
        {
          std::lock_guard lock(mutex);
          watch[i].started = ::pthread_getcpuclockid(::pthread_self(), &watch[i].clock) == 0;
          watch[i].tid = ::gettid();
        }
        // The picture's identity, its look-up in the shared cache and its decode start from
        // one walk of its folders.
        const fs::ResolveOnce resolveOnce;
        if (identify) d.identity = fs::identity(paths[i]);
        try {
          const codecs::CancelScope scope(&cancelled);  // a page left behind stops its decodes
          const codecs::MemoryWaitScope waiting(&waitingForMemory[size_t(i)]);
          std::optional<codecs::PreparingScope> ahead;
          if (preparing) ahead.emplace();
          d.picture = decode(paths[i], box, quickLongSide);
          d.ok = true;
        } catch (const std::bad_alloc&) {
          d.error = QStringLiteral("Out of memory");
          d.failure = Failure::Memory;
        } catch (const PictureError& e) {
          d.error = e.reason();
          d.failure = e.failure();
        } catch (const std::exception& e) {
          // Not the picture's: tried again.
          d.error = QString::fromUtf8(e.what());
          d.failure = Failure::IO;
        } catch (...) {
          d.error = QStringLiteral("Unknown error");
          d.failure = Failure::IO;
        }
      }
      bool abandoned = false, replaced = false;
      {
        std::lock_guard lock(mutex);
        watch[i].started = false;
        abandoned = watch[i].abandoned;
        replaced = watch[i].replaced;
        if (abandoned) --stuckHere;
        // A slot given up has its result already: what the read brought at last is dropped.
        if (!abandoned) {
          results[i] = std::move(d);
          done[i] = true;
        }
        ready.notify_all();
      }
      if (abandoned) {
        // Back from its read: the worker that replaced this one keeps the pool's place.
        --stuckWorkers;
        if (replaced) pool(background).reserveThread();
        continue;
      }
      {
        std::lock_guard notifying(notifyMutex);
        if (ready_fn && !cancelled) ready_fn(i);
      }
      if (background) return next.load() < int(paths.size()) && !cancelled;
    }
  }
};

namespace {
// QThreadPool::start orders everything before it before the task runs, through the pool's own
// lock. Qt is not built with ThreadSanitizer, so that lock is invisible to it; these two name
// the same ordering for it, on one token for both pools, so that a task names it before it
// reads anything it captured. They compile to nothing in other builds.
[[maybe_unused]] char poolToken;
void handOver() {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(&poolToken);
#endif
}
void takeOver() {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(&poolToken);
#endif
}

QThreadPool* makePool() {
  auto* tp = new QThreadPool;
  tp->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
  tp->setExpiryTimeout(30000);
  return tp;
}

// Page loads on one pool; work in the background (exact pictures behind quick looks, pages
// and pictures prepared ahead) on another of as many threads, at the lowest priority: a page
// load, the window system and the user's other programs take the processor first.
QThreadPool& pool(bool background) {
  static QThreadPool* foreground = makePool();
  static QThreadPool* lowest = makePool();
  return background ? *lowest : *foreground;
}

// Nice 19, not the idle class: background work takes locks the window thread also takes (the
// memory bound's, the allocator's, the event queue's), and a thread of the idle class can be
// starved while it holds one under full load, stalling the windows. At nice 19 it still gets
// a small share and lets go.
void runAtLowestPriority() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);  // best effort: refused, it stays as it is
}
}  // namespace

void PageDecoder::startWorker(const std::shared_ptr<State>& s, int priority) {
  ++s->workers;
  std::function<void()> task = [s, priority] {
    takeOver();  // before the capture is read
    if (s->background) runAtLowestPriority();
    if (s->work())
      startWorker(s, priority);
    else
      handOver();  // for waitForWorkers
    --s->workers;  // after any worker queued in its place
  };
  handOver();  // after the task is made
  pool(s->background).start(std::move(task), priority);
}

void PageDecoder::runInBackground(std::function<void()> task) {
  if (closing) return;
  std::function<void()> run = [task = std::move(task)] {
    takeOver();
    runAtLowestPriority();
    if (!closing) task();
    handOver();
  };
  handOver();
  pool(true).start(std::move(run), 0);
}

bool PageDecoder::ending() { return closing; }

bool PageDecoder::shutdown(std::chrono::milliseconds most) {
  closing = true;
  // A worker in a read that does not return is not waited for past the bound.
  const Clock::time_point end = Clock::now() + most;
  bool all = true;
  for (const bool background : {true, false}) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    all = pool(background).waitForDone(int(std::max<std::int64_t>(left.count(), 0))) && all;
    takeOver();
  }
  return all;
}

void PageDecoder::waitForWorkers() {
  for (const bool background : {true, false}) {
    pool(background).waitForDone();
    takeOver();
  }
}

PageDecoder::DecodeFn& PageDecoder::decodeFunction() {
  static DecodeFn fn = [](const QString& path, QSize box, int quickLongSide) {
    return pictures::loadForBox(path, box, quickLongSide);
  };
  return fn;
}

PageDecoder::PageDecoder(std::vector<QString> paths, QSize box, Options options) : state_(std::make_shared<State>()) {
  state_->paths = std::move(paths);
  state_->box = box;
  state_->quickLongSide = options.quickLongSide;
  state_->ready_fn = std::move(options.ready);
  state_->decode = options.decode ? std::move(options.decode) : decodeFunction();
  state_->background = options.background;
  state_->identify = options.identify;
  state_->preparing = options.preparing;
  state_->results.resize(state_->paths.size());
  state_->watch.resize(state_->paths.size());
  state_->waitingForMemory = std::make_unique<std::atomic<bool>[]>(state_->paths.size());
  state_->priority = options.background ? 0 : 1;
  state_->done.assign(state_->paths.size(), false);
  state_->given.assign(state_->paths.size(), false);
  int left = 0;
  for (std::size_t i = 0; i < state_->paths.size(); ++i) {
    if (i < options.atHand.size() && options.atHand[i]) {
      state_->results[i] = std::move(*options.atHand[i]);
      state_->done[i] = true;
      state_->given[i] = true;
    } else if (!state_->paths[i].isEmpty()) {
      ++left;
    }
  }
  const int workers = std::min<int>(pool(options.background).maxThreadCount(), std::max(left, 1));
  for (int w = 0; w < workers; ++w) startWorker(state_, options.background ? 0 : 1);
}

PageDecoder::~PageDecoder() {
  state_->cancelled = true;
  std::lock_guard wait(state_->notifyMutex);  // a notice under way is finished
}

Decoded PageDecoder::take(int i) {
  State& s = *state_;
  if (i < 0 || i >= int(s.paths.size())) return {};
  std::unique_lock lock(s.mutex);
  // Every few hundredths of a second, the page's workers are looked at: one stuck in a read has
  // its slot given up, a new worker takes the rest of the page, and the slot waited for gets
  // its placeholder once no worker will come for it.
  while (!s.ready.wait_for(lock, std::chrono::milliseconds(20), [&] { return bool(s.done[i]); })) {
    if (giveUpStuck(s, i)) break;
  }
  return std::move(s.results[i]);
}

bool PageDecoder::giveUpStuck(State& s, int waitedFor) {
  const Clock::time_point now = Clock::now();
  bool anyWorking = false;
  for (std::size_t k = 0; k < s.watch.size(); ++k) {
    State::Watch& w = s.watch[k];
    if (!w.started || w.abandoned || s.done[k]) continue;
    const std::int64_t cpu = cpuNanos(w.clock);
    if (cpu != w.cpu || s.waitingForMemory[k] || cpu < 0 || !inUninterruptibleWait(w.tid)) {
      w.cpu = cpu;
      w.since = now;
      anyWorking = true;
      continue;
    }
    if (now - w.since < kStuckAfter) {
      anyWorking = true;
      continue;
    }
    w.abandoned = true;
    ++s.stuckHere;
    s.results[k] = Decoded{};
    s.results[k].error = QStringLiteral("Picture could not be read: the disk does not answer");
    s.done[k] = true;
    // Its place in the pool goes to a new worker for the rest of the page, within the bound.
    if (stuckWorkers.fetch_add(1) < kMostStuckWorkers) {
      w.replaced = true;
      pool(s.background).releaseThread();
      startWorker(state_, s.priority);
      anyWorking = true;
    }
  }
  if (s.done[std::size_t(waitedFor)]) return true;
  // Every worker of the page stuck and none to replace them: the slot waited for never comes.
  if (!anyWorking && !s.watch[std::size_t(waitedFor)].started && s.workers.load() <= s.stuckHere) {
    s.results[std::size_t(waitedFor)].error = QStringLiteral("Picture could not be read: the disk does not answer");
    s.done[std::size_t(waitedFor)] = true;
    return true;
  }
  return false;
}

bool PageDecoder::isReady(int i) const {
  State& s = *state_;
  if (i < 0 || i >= int(s.paths.size())) return false;
  std::lock_guard lock(s.mutex);
  return s.done[i];
}

namespace testing {
void treatWaitsAsReads(bool on) { waitsCountAsReads = on; }
}  // namespace testing

QSize thumbnailBox(double workWidthTwips, double workHeightTwips, double tppX, double tppY) {
  if (tppX <= 0 || tppY <= 0) return {};
  const int w = int(std::ceil(workWidthTwips / tppX / 10));
  const int h = int(std::ceil(workHeightTwips / tppY / 7));
  return {std::max(w, 0), std::max(h, 0)};
}

}  // namespace daxren::decoding
