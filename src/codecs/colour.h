#pragma once
// Colour management: a picture's pixels taken from the colour space its profile describes to
// sRGB, through Little CMS (lcms2). The standard library of the field, used by the photo
// editors and managers: it reads every kind of ICC profile (matrix and curves, lookup tables,
// CMYK), where Qt's colour spaces read matrix and curve profiles only.
#include <QByteArray>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QImage;

namespace daxren::colour {

// Profiles a picture may carry are at most this large; a larger one is ignored.
constexpr qsizetype kMaxProfile = qsizetype(16) << 20;
// What reading one profile and making its transform may hold, and the processor time of the
// thread it may take (a part of the picture's decode that may fail without failing the rest, as a
// camera's preview); past either the profile is ignored. A real profile takes a few milliseconds.
constexpr qint64 kTransformMemory = qint64(32) << 20;
constexpr int kTransformClockMillis = 250;

// Converts an RGB32 or ARGB32 picture in place from the RGB profile's space to sRGB. False, the
// pixels untouched, for a profile that is damaged, hostile (past the memory above), not RGB, or
// sRGB itself (a profile that maps every colour to itself costs nothing after its first look).
// A profile's transform is made once and kept for every later picture that carries it.
bool toSrgb(QImage& image, const QByteArray& profile);

// Converts an sRGB picture (RGB32 or ARGB32) in place to the colour space of a screen's profile,
// for painting. False, the pixels untouched, where toSrgb would refuse the profile, and for a
// screen that is sRGB (it costs nothing after its first look).
bool toScreen(QImage& image, const QByteArray& screenProfile);

// Whether pictures painted on a screen of this profile change colour at all.
bool changesOnScreen(const QByteArray& screenProfile);

// Takes a picture's rows to sRGB through an RGB profile on another core while a decoder is still
// filling the rows below them, so that the colour work of a large photo adds little to the time
// its decode takes. Does nothing for a profile toSrgb would leave alone.
class RowsToSrgb {
 public:
  RowsToSrgb(QImage& image, const QByteArray& profile);
  // Waits for the rows given so far; rows never given stay as they are.
  ~RowsToSrgb();
  RowsToSrgb(const RowsToSrgb&) = delete;
  RowsToSrgb& operator=(const RowsToSrgb&) = delete;
  // Whether there is colour work to do at all.
  bool active() const { return bool(transform_); }
  // The decoder has filled the picture's first rows rows.
  void rowsDone(int rows);
  // Every row is filled: returns once all are in sRGB, the calling thread taking rows too, so a
  // helper that fell behind (its core busy elsewhere) leaves no long tail.
  void finish();

 private:
  static constexpr int kRowsATurn = 16;
  // Takes the rows filled and not yet taken; a helper waits for more until the end.
  void work(uchar* bits, qsizetype stride, bool waits = true);
  void finish(bool allRows);
  struct Work;
  std::shared_ptr<Work> transform_;
  QImage& image_;
  std::mutex lock_;
  std::condition_variable more_;
  int done_ = 0, claimed_ = 0;
  uchar* bits_ = nullptr;
  qsizetype stride_ = 0;
  bool ended_ = false;
  std::vector<std::thread> helpers_;
};

// A profile of three primaries (the red, green and blue ends, X Y Z each) and a gamma each, on the
// D50 white the ends are measured against; empty when they make no colour space.
QByteArray calibratedRgb(const double primaries[9], const double gamma[3]);

// Converts a picture whose 32-bit pixels hold CMYK bytes (C, M, Y, K in memory; inverted, as
// Adobe's programs store them, when said) in place to sRGB through the CMYK profile. False, the
// bytes untouched, for a profile that is not CMYK or cannot be read, as toSrgb.
bool cmykToSrgb(QImage& image, const QByteArray& profile, bool inverted);

// Adobe RGB (1998) as a profile: what a camera in that mode means when it marks its photo so
// and embeds no profile. Made once.
const QByteArray& adobeRgb();

namespace testing {
// How many transforms were made since the start (a profile seen again makes none).
int transformsMade();
// The clock a transform is made under, in milliseconds; below zero: the program's own.
void setTransformClock(double millis);
}  // namespace testing

}  // namespace daxren::colour
