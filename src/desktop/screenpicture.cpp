/*
 * Cuts a picture into 256-pixel squares, converts each through the screen's profile on first use
 * and stitches a requested rectangle together from them. set comes first, then active: picture_
 * stays null while inactive, and part would return an empty image.
 */
#include "desktop/screenpicture.h"

#include <cstring>

#include "codecs/colour.h"

namespace daxren {

void ScreenPicture::set(const QImage& picture, const QByteArray& screenProfile) {
  if (picture.cacheKey() == key_ && screenProfile == profile_) return;
  // Before the new values are stored, since clear resets key_ and profile_ too.
  clear();
  key_ = picture.cacheKey();
  profile_ = screenProfile;
  active_ = !picture.isNull() && colour::changesOnScreen(screenProfile);
  // Held only where it is painted from: a picture let go elsewhere is let go here too.
  if (active_) picture_ = picture;
}

void ScreenPicture::clear() {
  picture_ = QImage();
  profile_.clear();
  key_ = 0;
  active_ = false;
  tiles_.clear();
  made_ = 0;
}

// The cache owns the returned image and a later insert may delete it, so part copies its pixels
// before asking for another tile.
const QImage* ScreenPicture::tile(int col, int row) {
  const quint64 key = quint64(quint32(col)) << 32 | quint32(row);
  if (const QImage* kept = tiles_.object(key)) return kept;
  const QRect area = QRect(col * kTile, row * kTile, kTile, kTile).intersected(picture_.rect());
  auto* made = new QImage(
      picture_.copy(area).convertToFormat(picture_.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32));
  colour::toScreen(*made, profile_);
  ++made_;
  // In KiB: a full tile at 4 bytes a pixel costs 256, so the bound of 65536 holds 256 of them.
  const int cost = int(std::max<qsizetype>(1, made->sizeInBytes() / 1024));
  // A tile the bound cannot keep is still painted this once.
  if (!tiles_.insert(key, made, cost)) return nullptr;
  return made;
}

QImage ScreenPicture::part(const QRect& source) {
  const QRect wanted = source.intersected(picture_.rect());
  if (wanted.isEmpty()) return {};
  QImage out(wanted.size(), picture_.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int row = wanted.top() / kTile; row <= wanted.bottom() / kTile; ++row)
    for (int col = wanted.left() / kTile; col <= wanted.right() / kTile; ++col) {
      const QRect area = QRect(col * kTile, row * kTile, kTile, kTile).intersected(wanted);
      QImage once;
      const QImage* t = tile(col, row);
      if (!t) {
        once = picture_.copy(area).convertToFormat(out.format());
        colour::toScreen(once, profile_);
      }
      const QImage& from = t ? *t : once;
      // A kept tile begins at its grid corner, the one-off image at area itself. With wanted
      // starting at x 300, column 1 begins at 256, so reading starts 44 pixels in.
      const QPoint at = t ? area.topLeft() - QPoint(col * kTile, row * kTile) : QPoint(0, 0);
      for (int y = 0; y < area.height(); ++y)
        std::memcpy(out.scanLine(area.top() - wanted.top() + y) + qsizetype(4) * (area.left() - wanted.left()),
                    from.constScanLine(at.y() + y) + qsizetype(4) * at.x(), std::size_t(area.width()) * 4);
    }
  return out;
}

}  // namespace daxren
