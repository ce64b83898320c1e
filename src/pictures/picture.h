#pragma once
// The picture service: decodes bmp, gif (first frame), ico (first image), jpg/jpeg and wmf
// files by their content, and reports each picture's natural size in HIMETRIC units.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include "codecs/codec.h"

namespace daxren {

struct Picture {
  QImage image;            // null for the empty picture
  std::int32_t Width = 0;  // natural size in HIMETRIC (hundredths of a millimetre)
  std::int32_t Height = 0;
  QSize pixels;       // natural size in pixels (before any scaled decode)
  QByteArray format;  // "bmp", "gif", "ico", "jpeg", "wmf", ... as found by content
  // False for a thumbnail's quick first look (a camera's embedded preview, a progressive
  // file's first scans): the same picture and size, but not its own decoded pixels.
  bool exact = true;
  // Taken from the desktop's shared thumbnail cache instead of decoded from the file.
  bool cached = false;
  // False for a drawing whose playback its clock or a cancel stopped part way: what was drawn
  // is shown, but another run (or a faster machine) draws more, so it is never stored as the
  // file's thumbnail.
  bool complete = true;
  bool isEmpty() const { return image.isNull(); }
};

namespace pictures {

// Once at start-up: the compiled-in resources, Qt's image allocation limit (kAllocationLimitMiB)
// and the shared thumbnail cache's switch.
void init();

// A picture's natural size in HIMETRIC when its handler gives none (kHimetricKey): pixels x 2540
// / 96.
std::int32_t himetricFromPixels(int px);

// The desktop's shared thumbnail cache ($XDG_CACHE_HOME/thumbnails), used by every decode for
// a box: a valid thumbnail another program or an earlier run made is taken in place of the
// decode, and without one the picture is decoded at its size folder's size (the box's long
// side rounded up to 128, 256, 512 or 1024), so that what the wall shows can be stored there.
// On from init() unless DAXREN_NO_THUMBNAIL_CACHE is set.
void setThumbnailCache(bool on);
bool thumbnailCacheOn();

// Full decode of the file a drive path names; an empty path gives the empty picture.
Picture load(const QString& drivePath);
// Scaled decode for a thumbnail: the natural size from the header, then only as many pixels
// as a box of this size shows (never more than the picture has).
// With quickLongSide > 0 a JPEG may instead give a quick first look whose long side covers
// that many pixels (exact = false): the preview its camera embedded, when it has the
// picture's aspect within 2 % and decodes, else a progressive file's first scans. It fails
// exactly where the scaled decode would fail on the file's header or length.
Picture loadForBox(const QString& drivePath, QSize box, int quickLongSide = 0);
// The same for a host file path (tools).
Picture loadHostFile(const QString& hostPath, QSize box = {}, int quickLongSide = 0);

Picture empty();
// The stand-in for a picture that cannot be loaded: 140 x 127, grey, "Cannot Load Picture".
const Picture& placeholder();

namespace testing {
// How many pictures were decoded from their files (not taken from the shared cache).
int originalsDecoded();
}  // namespace testing

}  // namespace pictures
}  // namespace daxren
