#pragma once
// The pages next to the one shown, prepared in the background while the user looks at it, so
// that paging to them takes their thumbnails at once. Only in memory, and at most the pages
// last asked for: nothing is cached on disk, nothing outlives a search. A prepared thumbnail
// is taken only for the same list entry, path and box, and only while the file's identity
// (device, inode, size, modification time) is still the one it was decoded from.
#include <QSize>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "wall/PageDecoder.h"

namespace daxren::wall {

class NeighbourPages {
 public:
  struct Page {
    int firstEntry = 0;          // the list entry of paths[0]
    std::vector<QString> paths;  // one per slot; empty for none
    bool operator==(const Page&) const = default;
  };

  // Prepares these pages, in this order, scaled for box, below any page load in priority. The
  // same pages asked for again keep what is prepared; other pages are dropped.
  void prepare(std::vector<Page> pages, QSize box);
  // The prepared thumbnail of a list entry, when it was prepared for this path and box, is
  // ready, and the file is unchanged (one stat); taken once. Nothing otherwise.
  std::optional<Decoded> take(int entry, const QString& path, QSize box);
  // Everything dropped: a decode under way finishes on its own and is discarded.
  void clear();
  bool holds() const { return decoder_ != nullptr; }
  // Whether every prepared thumbnail is ready to take.
  bool ready() const;
  const std::vector<Page>& pages() const { return pages_; }

 private:
  std::vector<Page> pages_;
  QSize box_;
  std::unique_ptr<PageDecoder> decoder_;  // over the pages' paths, one after another
  std::vector<bool> taken_;
};

}  // namespace daxren::wall
