#pragma once
// The clock of one file's decode, the same for every decoder (JPEG, the raster decoders, the
// metafile player): a deadline on the decoding thread's own processor time (ThreadCpuClock),
// so that a file ends the same way however busy the machine is. A clock is spent by the thread
// that made it.
#include <QtGlobal>

#include <algorithm>
#include <chrono>

#include "codecs/decodecontrol.h"
#include "codecs/workclock.h"

namespace daxren::codecs {

class FileClock {
 public:
  // The file's own clock: half a second, plus 125 ns for each byte of the file (8 MB a second: a
  // real photograph's Huffman decode runs at 50 MB a second and more here), plus 4 ns for each
  // pixel decoded or drawn (a flat picture's few bytes still decode to every pixel, at about
  // 1 ns each here). A hostile file buys little time with its bytes.
  static constexpr std::int64_t kBaseMillis = 500;
  static constexpr double kNanosPerByte = 125;
  static constexpr double kNanosPerPixel = 4;
  // A build whose code runs several times slower by design (the sanitizers) gets that much more
  // of a file's clock, so that a real picture still decodes there.
#ifdef DAXREN_SLOW_BUILD
  static constexpr double kSlowdown = DAXREN_SLOW_BUILD;
#else
  static constexpr double kSlowdown = 1;
#endif

  // Exactly `allowed` of the calling thread's processor time from now (a limit the caller set).
  explicit FileClock(ThreadCpuClock::duration allowed) : deadline_(ThreadCpuClock::now() + allowed) {}

  // The file's clock for a file of this many bytes and pixels, at most `most` before the
  // slowdown of a slow build.
  static FileClock forFile(qint64 fileBytes, qint64 pixels,
                           std::chrono::milliseconds most = std::chrono::milliseconds::max()) {
    const double nanos = std::min(double(kBaseMillis) * 1e6 + kNanosPerByte * double(std::max<qint64>(fileBytes, 0)) +
                                      kNanosPerPixel * double(std::max<qint64>(pixels, 0)),
                                  double(most.count()) * 1e6);
    return FileClock(std::chrono::duration_cast<ThreadCpuClock::duration>(
        std::chrono::duration<double, std::nano>(kSlowdown * nanos)));
  }

  // The same clock with at most `most` of it left from now (a slow build's slowdown applied): a
  // part of a decode that may fail without failing the rest (a camera's preview).
  FileClock part(std::chrono::milliseconds most) const {
    FileClock c = *this;
    c.deadline_ = std::min(
        deadline_, ThreadCpuClock::now() + std::chrono::duration_cast<ThreadCpuClock::duration>(most * kSlowdown));
    return c;
  }

  // Out of time.
  bool expired() const { return ThreadCpuClock::now() > deadline_; }
  // Out of time, or no longer wanted by whoever asked for the decode: either way it ends.
  bool overTime() const { return cancelled() || expired(); }

 private:
  ThreadCpuClock::time_point deadline_;
};

}  // namespace daxren::codecs
