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

// The calling thread's whole processor time, user and system mode: the metafile player's clock.
// A record can spend its time in the kernel (faulting in a large bitmap's fresh memory, a
// painter's buffers), and that too is the file's doing; what playback holds is bounded by its
// own byte budget, so the kernel's share stays small for a sound file. Like WorkClock, it
// counts nothing while the thread waits, and a time point means something only to the thread
// that read it.
struct ThreadCpuClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ThreadCpuClock>;
  static constexpr bool is_steady = true;  // it never runs back, within one thread
  static time_point now() noexcept;
};

}  // namespace daxren
