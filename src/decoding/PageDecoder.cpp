#include "decoding/PageDecoder.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

#include "platform/decodecontrol.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace daxren::decoding {

namespace {
std::atomic<bool> closing{false};  // the program is ending
}  // namespace

struct PageDecoder::State {
  std::vector<QString> paths;
  QSize box;
  int quickLongSide = 0;
  std::function<void(int)> ready_fn;
  DecodeFn decode;
  bool background = false;
  bool identify = false;
  std::atomic<int> next{0};
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::mutex notifyMutex;  // held while ready_fn runs, so that none runs after the destructor
  std::condition_variable ready;
  std::vector<Decoded> results;
  std::vector<bool> done;
  std::vector<bool> given;  // set before the workers start, only read afterwards

  // Workers take the next index, so the pictures come in the order the loader needs them. A
  // background worker takes one and then tells its caller to queue it again.
  bool work() {
    for (;;) {
      const int i = next.fetch_add(1);
      if (i >= int(paths.size()) || cancelled || closing) return false;
      if (given[i]) continue;  // at hand from the start
      Decoded d;
      if (!paths[i].isEmpty()) {
        if (identify) d.identity = fs::identity(paths[i]);
        try {
          const decoding::CancelScope scope(&cancelled);  // a page left behind stops its decodes
          d.picture = decode(paths[i], box, quickLongSide);
          d.ok = true;
        } catch (const std::bad_alloc&) {
          d.error = QStringLiteral("Out of memory");
        } catch (const std::exception& e) {
          d.error = QString::fromUtf8(e.what());
        } catch (...) {
          d.error = QStringLiteral("Unknown error");
        }
      }
      {
        std::lock_guard lock(mutex);
        results[i] = std::move(d);
        done[i] = true;
        ready.notify_all();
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
QThreadPool& pool(bool background = false) {
  static QThreadPool* foreground = makePool();
  static QThreadPool* idle = makePool();
  return background ? *idle : *foreground;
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
  std::function<void()> task = [s, priority] {
    takeOver();  // before the capture is read
    if (s->background) runAtLowestPriority();
    if (s->work())
      startWorker(s, priority);
    else
      handOver();  // for waitForWorkers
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

void PageDecoder::shutdown() {
  closing = true;
  waitForWorkers();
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
  state_->results.resize(state_->paths.size());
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
  s.ready.wait(lock, [&] { return bool(s.done[i]); });
  return std::move(s.results[i]);
}

bool PageDecoder::isReady(int i) const {
  State& s = *state_;
  if (i < 0 || i >= int(s.paths.size())) return false;
  std::lock_guard lock(s.mutex);
  return s.done[i];
}

QSize thumbnailBox(double workWidthTwips, double workHeightTwips, double tppX, double tppY) {
  if (tppX <= 0 || tppY <= 0) return {};
  const int w = int(std::ceil(workWidthTwips / tppX / 10));
  const int h = int(std::ceil(workHeightTwips / tppY / 7));
  return {std::max(w, 0), std::max(h, 0)};
}

}  // namespace daxren::decoding
