#include "codecs/workclock.h"

#include <sys/resource.h>

#include <cstdint>
#include <ctime>

namespace daxren {

WorkClock::time_point WorkClock::now() noexcept {
  rusage u{};
  // RUSAGE_THREAD cannot fail for the calling thread; should it ever, the clock stands still
  // and the allocation and scan limits still hold.
  if (getrusage(RUSAGE_THREAD, &u) != 0) return time_point{};
  return time_point{duration{std::int64_t(u.ru_utime.tv_sec) * 1'000'000 + u.ru_utime.tv_usec}};
}

ThreadCpuClock::time_point ThreadCpuClock::now() noexcept {
  timespec t{};
  // As with WorkClock: should the thread's clock ever fail, it stands still and the record
  // count, the byte budget and the output size still bound playback.
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return time_point{};
  return time_point{duration{std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec}};
}

}  // namespace daxren
