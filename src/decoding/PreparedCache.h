#pragma once
// Pictures decoded in the background before the user asks for them, so that the step to one
// takes it at once: the pages next to the one shown (thumbnails) and the viewer's neighbours
// (full pictures). Only in memory, and only what was last asked for: nothing outlives a search.
// A prepared picture is taken once, only for the same key, path and box, and only while the
// file's identity (device, inode, size, modification time) is still the one it was decoded from.
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <vector>

#include "decoding/PageDecoder.h"

namespace daxren::decoding {

class PreparedCache {
 public:
  enum class Kind {
    Thumbnails,    // scaled for the box, as a page load decodes them
    FullPictures,  // whole, as the viewer shows them; larger than kMaxFullBytes is not held
  };
  // 256 MB a full picture: a 6000 x 4000 photo takes 96 MB.
  static constexpr qint64 kMaxFullBytes = qint64{256} << 20;

  // Consecutive keys (a page's list entries, or one viewer slot) and their paths; an empty
  // path prepares nothing.
  struct Run {
    int firstKey = 0;            // the key of paths[0]
    std::vector<QString> paths;  // one per key
    bool operator==(const Run&) const = default;
  };

  // Prepares these runs, in this order, below any page load in priority. The same runs, kind
  // and box asked for again keep what is prepared; anything else is dropped.
  void prepare(std::vector<Run> runs, QSize box, Kind kind = Kind::Thumbnails);
  // The prepared picture of a key, when it was prepared for this path and box, is ready,
  // decoded, and the file is unchanged (one stat); taken once. Nothing otherwise.
  std::optional<Decoded> take(int key, const QString& path, QSize box = QSize());
  // Everything dropped: a decode under way finishes on its own and is discarded.
  void clear();
  bool holds() const { return decoder_ != nullptr; }
  // Whether every prepared picture is ready to take.
  bool ready() const;
  const std::vector<Run>& runs() const { return runs_; }
  // The paths prepared, in order (empty ones left out).
  std::vector<QString> paths() const;

 private:
  std::vector<Run> runs_;
  QSize box_;
  Kind kind_ = Kind::Thumbnails;
  std::unique_ptr<PageDecoder> decoder_;  // over the runs' paths, one after another
  std::vector<bool> taken_;
};

}  // namespace daxren::decoding
