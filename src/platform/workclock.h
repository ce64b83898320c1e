#pragma once
// The clock a decode's time limit runs on: the calling thread's own processor time in user
// mode, which is what a file can make a decoder spend. A wall clock would also count what is
// not the file's doing: other programs and the page's other decodes sharing the cores, a
// decode prepared ahead waiting at idle priority, and the kernel handing the decode fresh
// memory (on a virtual machine whose host backs its memory lazily, about 2 ms a megabyte:
// longer than the decode of the photograph that asked for it). What the kernel spends is
// bounded elsewhere, by the allocation limits. A time point of this clock means something only
// to the thread that read it.
#include <chrono>

namespace daxren {

struct WorkClock {
  using duration = std::chrono::microseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<WorkClock>;
  static constexpr bool is_steady = true;  // it never runs back, within one thread
  static time_point now() noexcept;
};

}  // namespace daxren
