#pragma once
// What a decode under way heeds besides its own file: whether whoever asked for it still wants
// it. A page load that moves on, a search, or the end of the program cancels the decodes it
// started; each decoder checks between rows, records or scans and ends with PictureError.
#include <QtGlobal>
#include <atomic>

namespace daxren::codecs {

// While it lives, the calling thread's decodes are cancelled once *flag turns true. Scopes nest;
// the innermost wins.
class CancelScope {
 public:
  explicit CancelScope(const std::atomic<bool>* flag) noexcept;
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// Whether the decode on this thread has been cancelled (false outside any scope).
bool cancelled() noexcept;

// While it lives, the calling thread's decodes are work prepared ahead (pages and pictures the
// user may ask for next): they give way to a decode the user waits for. While such a decode
// waits for memory, every prepared decode counts as cancelled (and ends, giving its memory
// back) and none takes memory.
class PreparingScope {
 public:
  PreparingScope() noexcept;
  ~PreparingScope();
  PreparingScope(const PreparingScope&) = delete;
  PreparingScope& operator=(const PreparingScope&) = delete;

 private:
  bool previous_;
};

// While it lives, *flag tells whether the calling thread's decode is waiting for memory (a
// Reservation that does not fit yet): a decode that waits so is not stuck on its file.
class MemoryWaitScope {
 public:
  explicit MemoryWaitScope(std::atomic<bool>* flag) noexcept;
  ~MemoryWaitScope();
  MemoryWaitScope(const MemoryWaitScope&) = delete;
  MemoryWaitScope& operator=(const MemoryWaitScope&) = delete;

 private:
  std::atomic<bool>* previous_;
};

// The memory of all the decodes under way at once, whoever asked for them (the page load's
// workers, pictures prepared in the background, the viewer): together they hold at most
// kDecodeMemory. A decode reserves what its header says it will hold before it allocates; one
// that fits goes at once (a page load's decode never queues behind one in the background, which
// runs at the lowest priority, nice 19), one that does not waits until others give memory back,
// and one larger than the whole bound runs when it is alone. A cancelled decode stops waiting
// (PictureError).
constexpr qint64 kDecodeMemory = qint64(512) << 20;
class Reservation {
 public:
  explicit Reservation(qint64 bytes);
  ~Reservation();
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  // What all decodes hold now (for tests and benchmarks).
  static qint64 held();

 private:
  qint64 bytes_;
};

}  // namespace daxren::codecs
