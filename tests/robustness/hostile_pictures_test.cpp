// Pictures made to hurt the decoder: every path ends with a picture or an error, within the
// budget, and memory stays bounded.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "hostile_pictures.h"
#include "hostile_rasters.h"
#include "jpeg/jpegdecode.h"
#include "pictures/picture.h"
#include "testutil.h"

using namespace daxren;
using test::hostile::Outcome;

namespace {

const char* name(Outcome o) {
  return o == Outcome::Error ? "error" : o == Outcome::QuickLook ? "quick look" : "picture";
}

}  // namespace

TEST(HostilePictures, EveryPathEndsWithinTheBudgetWithAPictureOrAnError) {
  test::TempDriveC tmp;
  qint64 slowest = 0;
  std::vector<test::hostile::Case> all = test::hostile::cases();
  for (auto& c : test::hostile::otherCases()) all.push_back(std::move(c));
  for (const auto& c : all) {
    const QString file = QString::fromLatin1(c.name) + QLatin1Char('.') + QString::fromLatin1(c.extension);
    test::writeFile(tmp.path(), file, c.bytes);
    const QString drivePath = QStringLiteral("C:\\") + file.toUpper();
    const Outcome expected[] = {c.quick, c.exact, c.full};
    for (int path = 0; path < 3; ++path) {
      SCOPED_TRACE(std::string(c.name) +
                   (path == 0   ? " quick"
                    : path == 1 ? " exact"
                                : " full") +
                   ", " + std::to_string(c.bytes.size()) + " bytes");
      QElapsedTimer t;
      t.start();
      Outcome got = Outcome::Error;
      QString reason;
      try {
        const Picture p = path == 0   ? pictures::loadForBox(drivePath, QSize(192, 155), 134)
                          : path == 1 ? pictures::loadForBox(drivePath, QSize(192, 155))
                                      : pictures::load(drivePath);
        EXPECT_FALSE(p.image.isNull());
        got = p.exact ? Outcome::Picture : Outcome::QuickLook;
        // A thumbnail holds about its box's pixels, whatever the picture's shape.
        if (path < 2) {
          EXPECT_LE(qint64(p.image.width()) * p.image.height(), 2 * 192 * 155);
        }
      } catch (const PictureError& e) {
        reason = e.reason();
      }
      slowest = std::max(slowest, t.elapsed());
      std::printf("%-28s %-5s %5lld ms  %s\n", c.name,
                  path == 0   ? "quick"
                  : path == 1 ? "exact"
                              : "full",
                  t.elapsed(), reason.isEmpty() ? name(got) : qPrintable(reason));
      if (expected[path] != Outcome::Either) {
        EXPECT_STREQ(name(got), name(expected[path])) << reason.toStdString();
      }
      // A hang guard on the wall (the benchmark shows the real figures): the clocks count only
      // the decode's own work (a metafile's playback gets 3 s of it), which a busy or slower
      // build stretches.
      EXPECT_LT(t.elapsed(), 5000 * jpeg::Budget::kSlowdown);
    }
  }
  std::printf("slowest %lld ms, peak memory %ld MiB\n", slowest, test::peakRssMiB());
  EXPECT_LT(test::peakRssMiB(), 512);
}

TEST(HostilePictures, TheClockCountsTheDecodersOwnWorkNotTheTimeItWaits) {
  // A decode that waits (for a core another program holds, at idle priority, or for the
  // kernel's fresh memory) has not spent its clock; one that works has.
  using namespace std::chrono_literals;
  const jpeg::Budget b = jpeg::Budget::forFile(0, 0, 0).part(30ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(b.overTime());
  QElapsedTimer guard;
  guard.start();
  volatile std::uint64_t work = 0;
  while (!b.overTime() && guard.elapsed() < 20000) work = work + 1;
  EXPECT_TRUE(b.overTime());
}

TEST(HostilePictures, TheClockEndsADecodeThatRunsOverIt) {
  // A real progressive picture, decoded with a clock that has already run out, and with one
  // that has not: the progress monitor is what ends the first.
  const QByteArray bytes = test::hostile::flatJpeg(2000, 1500, 3, 2, true);
  const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
  jpeg::Budget spent = jpeg::Budget::forFile(bytes.size(), 2000 * 1500, qint64(1) << 30);
  spent.clock = codecs::FileClock(-std::chrono::milliseconds(1));  // run out a millisecond ago
  const jpeg::Budget fresh = jpeg::Budget::forFile(bytes.size(), 2000 * 1500, qint64(1) << 30);
  for (int path = 0; path < 3; ++path) {
    SCOPED_TRACE(path);
    auto run = [&](const jpeg::Budget& b) {
      return path == 0   ? jpeg::decodeFull(d, bytes.size(), b)
             : path == 1 ? jpeg::decodeScaled(d, bytes.size(), QSize(250, 188), b)
                         : jpeg::decodeFirstScan(d, bytes.size(), 100, b);
    };
    try {
      run(spent);
      ADD_FAILURE() << "decoded after its clock ran out";
    } catch (const PictureError& e) {
      EXPECT_EQ(e.reason(), QStringLiteral("Picture takes too long to decode"));
    }
    EXPECT_FALSE(run(fresh).isNull());
  }
  // Memory: the pixels alone over the budget, and libjpeg's coefficient buffer over what the
  // pixels leave.
  jpeg::Budget small = fresh;
  small.memoryBytes = 2000 * 1500 * 4 - 1;
  EXPECT_THROW(jpeg::decodeFull(d, bytes.size(), small), PictureError);
  small.memoryBytes = 2000 * 1500 * 4 + 1024 * 1024;  // the coefficients need 9 MB
  try {
    jpeg::decodeFull(d, bytes.size(), small);
    ADD_FAILURE() << "decoded past its memory";
  } catch (const PictureError& e) {
    EXPECT_EQ(e.reason(), QStringLiteral("Picture needs too much memory"));
  }
  small.memoryBytes = 8 * 1024 * 1024;  // not even the coefficients: refused before any scan
  EXPECT_THROW(jpeg::decodeScaled(d, bytes.size(), QSize(250, 188), small), PictureError);
  small.memoryBytes = 2000 * 1500 * 4 + 16 * 1024 * 1024;
  EXPECT_FALSE(jpeg::decodeFull(d, bytes.size(), small).isNull());
}

TEST(HostilePictures, AFileCutShortAndRegrownWhileReadGivesAPictureOrAnErrorNeverASignal) {
  // Another program rewrites the picture in place again and again (cut to nothing, then written
  // whole), while the viewer and the wall decode it: every decode ends with the picture or an
  // error. A mapped read past the file's new end would otherwise end the program.
  test::TempDriveC tmp;
  QImage img(1500, 1000, QImage::Format_RGB32);
  img.fill(Qt::darkCyan);
  const QByteArray whole = test::samples::encode(img, "BMP");
  const QString path = test::writeFile(tmp.path(), "moving.bmp", whole);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 0; !done; ++round) {
      QFile f(path);
      if (!f.open(QIODevice::ReadWrite)) continue;
      f.resize(round % 3 == 0 ? 0 : whole.size() / (2 + round % 5));
      f.seek(0);
      f.write(whole);
      f.close();
    }
  });
  int pictures = 0, errors = 0;
  for (int i = 0; i < 60; ++i) {
    try {
      const Picture p = i % 2 ? pictures::loadHostFile(path) : pictures::loadHostFile(path, QSize(192, 155));
      EXPECT_FALSE(p.image.isNull());
      ++pictures;
    } catch (const PictureError&) {
      ++errors;
    }
  }
  done = true;
  writer.join();
  std::printf("%d pictures, %d errors while the file changed\n", pictures, errors);
  EXPECT_EQ(pictures + errors, 60);
}
