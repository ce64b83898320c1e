#include "platform/workclock.h"

#include <sys/resource.h>

#include <cstdint>

namespace daxren {

WorkClock::time_point WorkClock::now() noexcept {
  rusage u{};
  // RUSAGE_THREAD cannot fail for the calling thread; should it ever, the clock stands still
  // and the allocation and scan limits still hold.
  if (getrusage(RUSAGE_THREAD, &u) != 0) return time_point{};
  return time_point{duration{std::int64_t(u.ru_utime.tv_sec) * 1'000'000 + u.ru_utime.tv_usec}};
}

}  // namespace daxren
