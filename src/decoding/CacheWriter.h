#pragma once
// What a page decoded, stored in the desktop's shared thumbnail cache once every picture of it
// is exact, in the background below any page load: the thumbnails the wall shows and the
// pictures that could not be decoded, from the pictures already made (no second decode). Only
// a file unchanged since its decode is written, and every failure is silent.
#include <QImage>
#include <QSize>
#include <QString>
#include <array>
#include <optional>

#include "decoding/PageDecoder.h"
#include "files/filesystem.h"

namespace daxren::decoding {

class CacheWriter {
 public:
  // Slot i's outcome, as the page loader took it: a picture decoded from its file (not a quick
  // look, not one taken from the cache), or a failure that would come again. Anything else
  // leaves the slot with nothing to write.
  void note(int slot, const QString& drivePath, const Decoded& d);
  // The slot's picture is no longer the one noted (taken off the page, or a quick look).
  void forget(int slot);
  // Hands what is noted to the background and starts over.
  void writeInBackground();

  // The write of one noted outcome, on the calling thread: the identity taken before its
  // decode must still be the file's. For the background task and for tests.
  struct Entry {
    QString drivePath;
    fs::FileIdentity identity;
    QImage image;  // null for a failure
    QSize natural;
  };
  static void write(const Entry& entry);

 private:
  std::array<std::optional<Entry>, 70> entries_;
};

}  // namespace daxren::decoding
