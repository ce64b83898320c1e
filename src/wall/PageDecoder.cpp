#include "wall/PageDecoder.h"

#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace daxren::wall {

struct PageDecoder::State {
  std::vector<QString> paths;
  QSize box;
  int quickLongSide = 0;
  std::function<void(int)> ready_fn;
  DecodeFn decode;
  std::atomic<int> next{0};
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::mutex notifyMutex;  // held while ready_fn runs, so that none runs after the destructor
  std::condition_variable ready;
  std::vector<Decoded> results;
  std::vector<bool> done;

  // Workers take the next index, so the pictures come in the order the loader needs them.
  void work() {
    for (;;) {
      const int i = next.fetch_add(1);
      if (i >= int(paths.size()) || cancelled) return;
      Decoded d;
      if (!paths[i].isEmpty()) {
        try {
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
      std::lock_guard notifying(notifyMutex);
      if (ready_fn && !cancelled) ready_fn(i);
    }
  }
};

namespace {
// QThreadPool::start orders everything before it before the task runs, through the pool's own
// lock. Qt is not built with ThreadSanitizer, so that lock is invisible to it; these two name
// the same ordering on the pool for it. They compile to nothing in other builds.
void handOver([[maybe_unused]] QThreadPool& p) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(&p);
#endif
}
void takeOver([[maybe_unused]] QThreadPool& p) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(&p);
#endif
}

QThreadPool& pool() {
  static QThreadPool* p = [] {
    auto* tp = new QThreadPool;
    tp->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    tp->setExpiryTimeout(30000);
    return tp;
  }();
  return *p;
}
}  // namespace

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
  state_->decode = decodeFunction();
  state_->results.resize(state_->paths.size());
  state_->done.assign(state_->paths.size(), false);
  const int workers = std::min<int>(pool().maxThreadCount(), int(state_->paths.size()));
  for (int w = 0; w < workers; ++w) {
    std::shared_ptr<State> s = state_;
    std::function<void()> task = [s] {
      takeOver(pool());  // before the capture is read
      s->work();
    };
    handOver(pool());  // after the task is made
    pool().start(std::move(task), options.background ? 0 : 1);
  }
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

}  // namespace daxren::wall
