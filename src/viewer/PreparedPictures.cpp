/*
 * Loads up to two whole pictures ahead on a background decoder and hands each out at most once. An
 * entry has the same index in paths_, taken_ and the decoder, so the three are replaced and
 * cleared together.
 */
#include "viewer/PreparedPictures.h"

namespace daxren::viewer {

void PreparedPictures::prepare(std::vector<QString> paths) {
  if (paths.size() > 2) paths.resize(2);
  // Order counts: b, a after a, b starts over.
  if (decoder_ && paths == paths_) return;
  clear();
  paths_ = std::move(paths);
  taken_.assign(paths_.size(), false);
  if (paths_.empty()) return;
  wall::PageDecoder::Options background;
  background.background = true;
  background.identify = true;
  background.decode = [](const QString& path, QSize, int) {
    Picture p = pictures::load(path);
    // Larger ones are decoded again when shown, rather than held while the user looks.
    if (p.image.sizeInBytes() > kMaxBytes) throw PictureError(QStringLiteral("Too large to hold ahead"));
    return p;
  };
  decoder_ = std::make_unique<wall::PageDecoder>(paths_, QSize(), std::move(background));
}

std::optional<Picture> PreparedPictures::take(const QString& path) {
  if (!decoder_ || path.isEmpty()) return std::nullopt;
  for (int i = 0; i < int(paths_.size()); ++i) {
    // An unfinished decode is skipped, not waited for.
    if (paths_[i] != path || taken_[i] || !decoder_->isReady(i)) continue;
    // Marked before the checks, so a failed decode or a changed file uses up the entry too.
    taken_[i] = true;
    wall::Decoded d = decoder_->take(i);
    if (d.ok && d.identity && fs::identity(path) == d.identity) return std::move(d.picture);
    return std::nullopt;
  }
  return std::nullopt;
}

bool PreparedPictures::ready() const {
  // An empty list leaves no decoder and so is not ready.
  if (!decoder_) return false;
  for (int i = 0; i < int(paths_.size()); ++i)
    if (!decoder_->isReady(i)) return false;
  return true;
}

void PreparedPictures::clear() {
  decoder_.reset();
  paths_.clear();
  taken_.clear();
}

}  // namespace daxren::viewer
