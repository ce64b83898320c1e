#pragma once
// What every decoder shares with the picture service above it: the kinds of failure and the
// error that carries one, the one allocation bound, and the keys an image handler answers.
#include <QString>
#include <stdexcept>

namespace daxren {

// Why a picture could not be had, as the code that met it says. What the shared cache records
// and what is tried again follow from it; what a person reads is the error's text.
enum class Failure {
  NotAPicture,  // no kind DaxRen reads, or data no decoder makes a picture of
  CutOff,       // the file ends before its picture does
  TooLarge,     // past a bound: its size, the memory it needs, its text, its scans
  TooLong,      // its decode ran past the file's clock
  Changed,      // the file changed, shrank or went while it was read, or is not there
  Cancelled,    // whoever asked for it no longer wants it
  IO,           // the disk did not give its bytes
  Memory,       // the machine had no memory for it at the time
};

// Whether the same unchanged file fails so again: the file decides it, not the machine's state
// at the time. The clock is the file's: it counts the decoding thread's own work.
constexpr bool lasting(Failure f) {
  return f == Failure::NotAPicture || f == Failure::CutOff || f == Failure::TooLarge || f == Failure::TooLong;
}

class PictureError : public std::runtime_error {
 public:
  PictureError(Failure failure, const QString& reason) : std::runtime_error(reason.toStdString()), failure_(failure) {}
  Failure failure() const { return failure_; }
  QString reason() const { return QString::fromStdString(what()); }
  // The same failure, told with the file's name after it.
  PictureError about(const QString& shownPath) const {
    return PictureError(failure_, reason() + QStringLiteral(": ") + shownPath);
  }

 private:
  Failure failure_;
};

// A header's refusal: what a person reads and what kind of failure it is; empty for none.
struct Refusal {
  QString reason;
  Failure failure = Failure::NotAPicture;
  Refusal() = default;
  Refusal(Failure kind, const QString& why) : reason(why), failure(kind) {}
  bool isEmpty() const { return reason.isEmpty(); }
  PictureError error() const { return PictureError(failure, reason); }
};

namespace codecs {

// Qt's image allocation limit, set once by init(): 1 GiB of decoded pixels, room for a
// 16,384 x 16,384 picture at 32 bits per pixel (268 megapixels), so that any photograph
// opens in full while a hostile header that claims a gigantic picture is refused before
// a byte is allocated. Our own header check uses the same figure for every format.
constexpr int kAllocationLimitMiB = 1024;

// A handler's own natural size: a reader may answer text("DaxRenHimetric") with "W H";
// otherwise pixels x 2540 / 96.
inline constexpr char kHimetricKey[] = "DaxRenHimetric";
// Set on a drawing's image when its playback stopped on its clock or a cancel.
inline constexpr char kPartialKey[] = "DaxRenPartial";

}  // namespace codecs

}  // namespace daxren
