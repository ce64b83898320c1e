#pragma once
// The viewer's neighbours: the full pictures of the slots before and after the one shown,
// decoded in the background while the user looks, so that stepping to one shows it at once.
// At most two, each held only up to kMaxBytes; a picture is taken only while its file's
// identity is the one it was decoded from.
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "platform/picture.h"
#include "wall/PageDecoder.h"

namespace daxren::viewer {

class PreparedPictures {
 public:
  // 256 MB a picture, 512 MB for both: a 6000 x 4000 photo takes 96 MB.
  static constexpr qint64 kMaxBytes = qint64{256} << 20;

  // Prepares these paths (at most the first two); asked again, the same paths keep what is
  // prepared, and anything else is dropped.
  void prepare(std::vector<QString> paths);
  // The prepared picture of path when it is ready, decoded and the file is unchanged; taken once.
  std::optional<Picture> take(const QString& path);
  // Everything dropped: a decode under way finishes on its own and is discarded.
  void clear();
  const std::vector<QString>& paths() const { return paths_; }
  // Whether every prepared picture is ready to take.
  bool ready() const;

 private:
  std::vector<QString> paths_;
  std::vector<bool> taken_;
  std::unique_ptr<wall::PageDecoder> decoder_;
};

}  // namespace daxren::viewer
