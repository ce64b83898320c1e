// The page decoder alone, with decodes of its caller's making: a read that never returns, and a
// worker that waits without working.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "decoding/PageDecoder.h"
#include "pictures/picture.h"

using namespace daxren;

TEST(PageDecoderStuck, AReadThatDoesNotReturnGivesItsSlotUpAndThePageGoesOn) {
  // Two reads that block in the kernel as a stalled disk's would (no processor time), more than
  // the pool has threads beside them, and one decode that works hard for longer than the bound:
  // the blocked slots fail once their workers have spent nothing for the bound, every other
  // slot is decoded by the workers that replace them, and the hard-working one is waited for.
  std::mutex m;
  std::condition_variable released;
  bool release = false;
  const decoding::PageDecoder::DecodeFn decode = [&](const QString& path, QSize, int) {
    if (path.startsWith(QLatin1String("HUNG"))) {
      std::unique_lock lock(m);
      released.wait(lock, [&] { return release; });
    } else if (path == QLatin1String("BUSY")) {
      QElapsedTimer t;
      t.start();
      volatile std::uint64_t x = 0;
      while (t.elapsed() < 2 * decoding::PageDecoder::kStuckAfter.count()) x = x + 1;
    }
    Picture p;
    p.image = QImage(4, 3, QImage::Format_RGB32);
    return p;
  };
  // The blocked decodes wait on a lock; a real stuck read sleeps in the kernel, as the test over
  // a FUSE disk shows. The busy one works and is waited for either way.
  decoding::testing::treatWaitsAsReads(true);
  std::vector<QString> paths = {"HUNG1", "HUNG2", "BUSY"};
  for (int k = 0; k < 8; ++k) paths.push_back(QStringLiteral("P%1").arg(k));
  decoding::PageDecoder::Options options;
  options.decode = decode;
  QElapsedTimer clock;
  clock.start();
  {
    decoding::PageDecoder decoder(paths, QSize(4, 3), options);
    for (int i = 0; i < int(paths.size()); ++i) {
      const decoding::Decoded d = decoder.take(i);
      if (i < 2) {
        EXPECT_FALSE(d.ok) << i;
        EXPECT_TRUE(d.error.startsWith("Picture could not be read")) << d.error.toStdString();
        EXPECT_FALSE(lasting(d.failure));
      } else {
        EXPECT_TRUE(d.ok) << i << " " << d.error.toStdString();
      }
    }
    // The two given up together, then the busy one's own time: far from a bound per slot.
    EXPECT_LT(clock.elapsed(), 4 * decoding::PageDecoder::kStuckAfter.count());
  }
  decoding::testing::treatWaitsAsReads(false);
  {
    std::lock_guard lock(m);
    release = true;
  }
  released.notify_all();
  decoding::PageDecoder::waitForWorkers();  // the reads return at last; what they bring is dropped
}

TEST(PageDecoderStuck, AWorkerWaitingForALockIsWaitedFor) {
  // A worker that waits, without working, for a lock another thread holds (a starved thread
  // prepared in the background, under full load) is not stuck in a read: its slot is waited
  // for past the bound and gets its picture.
  const decoding::PageDecoder::DecodeFn decode = [](const QString& path, QSize, int) {
    if (path == QLatin1String("LOCKED")) {
      std::mutex m;
      std::condition_variable never;
      std::unique_lock lock(m);
      never.wait_for(lock, decoding::PageDecoder::kStuckAfter + std::chrono::milliseconds(700));
    }
    Picture p;
    p.image = QImage(4, 3, QImage::Format_RGB32);
    return p;
  };
  decoding::PageDecoder::Options options;
  options.decode = decode;
  decoding::PageDecoder decoder({"LOCKED", "P1"}, QSize(4, 3), options);
  const decoding::Decoded d = decoder.take(0);
  EXPECT_TRUE(d.ok) << d.error.toStdString();
  EXPECT_TRUE(decoder.take(1).ok);
}
