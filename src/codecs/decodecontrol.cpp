#include "codecs/decodecontrol.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "codecs/codec.h"

namespace daxren::codecs {

namespace {
thread_local const std::atomic<bool>* current = nullptr;
thread_local std::atomic<bool>* memoryWait = nullptr;
thread_local bool preparing = false;
// Decodes the user waits for that wait for memory now: prepared ones give way meanwhile.
std::atomic<int> waitedForWaiting{0};

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  qint64 held = 0;
  int holders = 0;
};
Gate& gate() {
  static Gate* g = new Gate;  // outlives every worker, however the program ends
  return *g;
}
}  // namespace

CancelScope::CancelScope(const std::atomic<bool>* flag) noexcept : previous_(current) { current = flag; }
CancelScope::~CancelScope() { current = previous_; }

bool cancelled() noexcept {
  return (current && current->load(std::memory_order_relaxed)) ||
         (preparing && waitedForWaiting.load(std::memory_order_relaxed) > 0);
}

PreparingScope::PreparingScope() noexcept : previous_(preparing) { preparing = true; }
PreparingScope::~PreparingScope() { preparing = previous_; }

MemoryWaitScope::MemoryWaitScope(std::atomic<bool>* flag) noexcept : previous_(memoryWait) { memoryWait = flag; }
MemoryWaitScope::~MemoryWaitScope() { memoryWait = previous_; }

Reservation::Reservation(qint64 bytes) : bytes_(std::max<qint64>(bytes, 0)) {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  // Whatever fits goes at once: a page load's decode never queues behind a background one
  // (which runs at the lowest priority) unless the memory is really taken.
  struct Waiting {
    explicit Waiting(bool on) : on_(on && memoryWait) {
      if (on_) memoryWait->store(true);
    }
    ~Waiting() {
      if (on_) memoryWait->store(false);
    }
    bool on_;
  } waiting(g.holders > 0 && g.held + bytes_ > kDecodeMemory);
  // A decode the user waits for that must wait makes the prepared ones give way (they see
  // themselves cancelled at their next check); a prepared one takes nothing meanwhile.
  struct Announced {
    explicit Announced(bool on) : on_(on) {
      if (on_) ++waitedForWaiting;
    }
    ~Announced() {
      if (on_) --waitedForWaiting;
    }
    bool on_;
  } announced(!preparing && g.holders > 0 && g.held + bytes_ > kDecodeMemory);
  while (g.holders > 0 && g.held + bytes_ > kDecodeMemory) {
    if (cancelled()) throw PictureError(Failure::Cancelled, QStringLiteral("Decode cancelled"));
    // A cancelled decode is noticed within a few milliseconds; nobody notifies for it.
    g.changed.wait_for(lock, std::chrono::milliseconds(20));
  }
  if (preparing && waitedForWaiting.load() > 0)
    throw PictureError(Failure::Cancelled, QStringLiteral("Decode cancelled"));
  g.held += bytes_;
  ++g.holders;
}

Reservation::~Reservation() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  g.held -= bytes_;
  --g.holders;
  g.changed.notify_all();
}

qint64 Reservation::held() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  return g.held;
}

}  // namespace daxren::codecs
