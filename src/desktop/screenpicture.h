#pragma once
// A picture as a screen with a colour profile of its own shows it: its sRGB pixels through the
// screen's profile. Made a tile at a time as parts of it are painted, and kept for the paints
// that follow (a picture dragged about is painted anew at every step), within a bound.
#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QRect>

namespace daxren {

class ScreenPicture {
 public:
  static constexpr int kTile = 256;           // pixels a side
  static constexpr int kKeptKiB = 64 * 1024;  // what the tiles kept may hold

  // The picture to paint (sRGB) and the profile of the screen it is painted on (empty: none);
  // when either changes, the tiles made before are forgotten.
  void set(const QImage& picture, const QByteArray& screenProfile);
  // Whether the screen changes the picture's colours at all; when not, paint the picture itself.
  bool active() const { return active_; }
  // The part of the picture in the screen's colours, RGB32 (ARGB32 for a picture with alpha).
  QImage part(const QRect& source);
  // Forgets the picture and its tiles.
  void clear();
  // How many tiles were made since the picture was set (tests).
  int tilesMade() const { return made_; }

 private:
  const QImage* tile(int col, int row);

  QImage picture_;
  qint64 key_ = 0;
  QByteArray profile_;
  bool active_ = false;
  int made_ = 0;
  QCache<quint64, QImage> tiles_{kKeptKiB};
};

}  // namespace daxren
