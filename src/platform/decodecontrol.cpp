/*
 * Admits decodes to one shared memory budget in the order they asked, blocking each until its
 * bytes fit. A thread's innermost CancelScope supplies the flag that ends such a wait with a
 * PictureError.
 */
#include "platform/decodecontrol.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/picture.h"

namespace daxren::decoding {

namespace {
thread_local const std::atomic<bool>* current = nullptr;

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  qint64 held = 0;
  int holders = 0;
  std::deque<std::uint64_t> waiting;  // tickets, in the order the decodes asked
  std::uint64_t nextTicket = 0;
};
Gate& gate() {
  static Gate* g = new Gate;  // outlives every worker, however the program ends
  return *g;
}
}  // namespace

CancelScope::CancelScope(const std::atomic<bool>* flag) noexcept : previous_(current) { current = flag; }
CancelScope::~CancelScope() { current = previous_; }

bool cancelled() noexcept { return current && current->load(std::memory_order_relaxed); }

// A negative size counts as zero bytes but still queues and counts as a holder.
Reservation::Reservation(qint64 bytes) : bytes_(std::max<qint64>(bytes, 0)) {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  const std::uint64_t ticket = g.nextTicket++;
  g.waiting.push_back(ticket);
  for (;;) {
    const bool first = g.waiting.front() == ticket;
    // With no holders any size is admitted, or a request above kDecodeMemory would wait forever.
    // Only the front ticket may enter, so small requests cannot starve a large one.
    if (first && (g.holders == 0 || g.held + bytes_ <= kDecodeMemory)) break;
    if (cancelled()) {
      // The destructor does not run after this throw, and a ticket left behind would block every
      // later one.
      std::erase(g.waiting, ticket);
      g.changed.notify_all();
      throw PictureError(QStringLiteral("Decode cancelled"));
    }
    // A cancelled decode is noticed within a few milliseconds; nobody notifies for it.
    g.changed.wait_for(lock, std::chrono::milliseconds(20));
  }
  g.waiting.pop_front();
  g.held += bytes_;
  ++g.holders;
  // The next ticket is now first and may fit too.
  g.changed.notify_all();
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

}  // namespace daxren::decoding
