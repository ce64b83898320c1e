#pragma once
// The clocks of a decode's time limit: the calling thread's own processor time, which is what
// a file can make a decoder spend. A wall clock would also count what is not the file's doing:
// other programs and the page's other decodes sharing the cores, and a decode prepared ahead
// waiting at the lowest priority. A time point of these clocks means something only to the
// thread that read it.
#include <chrono>

namespace daxren {

// The calling thread's processor time in user mode alone (what the tests compare the whole
// time with).
struct WorkClock {
  using duration = std::chrono::microseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<WorkClock>;
  static constexpr bool is_steady = true;  // it never runs back, within one thread
  static time_point now() noexcept;
};

// The calling thread's whole processor time, user and system mode: the clock of every decode's
// budget (JPEG, the raster decoders, the metafile player). A decode can spend its time in the
// kernel (faulting in a progressive picture's coefficients or a large bitmap's fresh memory),
// and that too is the file's doing, so a picture ends the same way on every run; what a decode
// holds is bounded by the memory limits, so the kernel's share stays small for a sound file.
// It counts nothing while the thread waits.
struct ThreadCpuClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ThreadCpuClock>;
  static constexpr bool is_steady = true;  // it never runs back, within one thread
  static time_point now() noexcept;
};

}  // namespace daxren
