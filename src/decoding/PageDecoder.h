#pragma once
// Decodes the pictures of one page ahead of the page loader, on a pool of worker threads
// (one per core), while the user-interface thread takes the results in slot order and does
// every visible step itself. Workers touch no widget and no shared state: each gets a path
// and a box and hands back a picture or the failure.
#include <QSize>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "files/filesystem.h"
#include "pictures/picture.h"

namespace daxren::decoding {

struct Decoded {
  bool ok = false;
  Picture picture;                // valid when ok
  QString error;                  // the reason otherwise
  Failure failure = Failure::IO;  // and what kind of failure it is
  // The file's identity taken just before its decode (when asked for): a file that changes
  // during the decode shows as changed.
  std::optional<fs::FileIdentity> identity;
};

class PageDecoder {
 public:
  // quickLongSide > 0 allows a quick first look (see pictures::loadForBox).
  using DecodeFn = std::function<Picture(const QString& drivePath, QSize box, int quickLongSide)>;
  // The decode every page load uses; tests put in their own.
  static DecodeFn& decodeFunction();

  struct Options {
    int quickLongSide = 0;
    // Called on the worker thread as each result is ready (a result for an empty path is
    // ready at once); for work behind the page load, which the user-interface thread picks
    // up when it is idle.
    std::function<void(int index)> ready;
    // Work in the background runs on a pool of its own, whose threads run at the lowest
    // priority (nice 19), one picture a turn, so a page load always goes first.
    bool background = false;
    // Each result carries the file's identity, taken before its decode.
    bool identify = false;
    // Work prepared ahead (codecs::PreparingScope): it gives way to any decode the user waits
    // for that needs its memory, and such a picture then fails as cancelled.
    bool preparing = false;
    // Results already at hand (from pictures prepared earlier), by index; they are not decoded.
    std::vector<std::optional<Decoded>> atHand;
    // Another decode than decodeFunction(), such as the viewer's full size.
    DecodeFn decode;
  };

  // Starts decoding paths[i] scaled for box, in index order; empty paths are skipped.
  PageDecoder(std::vector<QString> paths, QSize box, Options options);
  PageDecoder(std::vector<QString> paths, QSize box) : PageDecoder(std::move(paths), box, Options{}) {}
  // Work not yet started is dropped; a decode under way finishes on its own and is discarded.
  ~PageDecoder();
  PageDecoder(const PageDecoder&) = delete;
  PageDecoder& operator=(const PageDecoder&) = delete;

  // Runs task once on the background pool, below any page load, unless the program is ending;
  // shutdown() waits for it. A long task asks ending() between its steps.
  static void runInBackground(std::function<void()> task);
  static bool ending();

  // Until no decode runs on the pool any more (work of decoders gone ends at once).
  static void waitForWorkers();
  // The program ends: no decoder starts another picture, and the ones under way are waited
  // for, at most this long, before the application object and what the decodes use of it go.
  // False when a decode is still under way then (a read that does not return): the program
  // must then end without running its exit handlers, which the decode may still use.
  static bool shutdown(std::chrono::milliseconds most = std::chrono::milliseconds(1500));

  // How long a worker of a page load may spend no processor time, asleep in the kernel
  // uninterruptibly (as a read is, not as a wait for a lock is) and not waiting for memory,
  // before its slot is given up as stuck in a read that does not return (a network or FUSE
  // file that stalls): the slot fails with "Picture could not be read", the read is left to
  // finish in the background, and another worker decodes the rest of the page.
  static constexpr std::chrono::milliseconds kStuckAfter{1500};

  // The result for paths[i], waiting for it when it is not ready yet: at most kStuckAfter
  // past the moment its worker stopped working. Each is taken once.
  Decoded take(int i);
  // Whether the result for paths[i] is ready to take without waiting.
  bool isReady(int i) const;

 private:
  struct State;
  // One worker on its pool; in the background it queues itself again after each picture.
  static void startWorker(const std::shared_ptr<State>& s, int priority);
  // Gives up the slots whose workers are stuck (each replaced by a new worker while fewer than
  // 16 are stuck in the whole program); true when the slot waited for has its result now.
  bool giveUpStuck(State& s, int waitedFor);
  std::shared_ptr<State> state_;
};

// Declared just after the application object: its end ends the background decodes first.
struct DecodersScope {
  DecodersScope() = default;
  DecodersScope(const DecodersScope&) = delete;
  DecodersScope& operator=(const DecodersScope&) = delete;
  ~DecodersScope() { PageDecoder::shutdown(); }
};

namespace testing {
// Takes every sleep of a page's worker as a read of a disk (a test's blocked decode waits on a
// lock, which a real stuck read does not).
void treatWaitsAsReads(bool on);
}  // namespace testing

// The largest picture a slot can show on this work area (the cells of a maximised main
// window), in pixels, so that a thumbnail stays sharp when the window grows.
QSize thumbnailBox(double workWidthTwips, double workHeightTwips, double tppX, double tppY);

}  // namespace daxren::decoding
