/*
 * Lays the pages' paths end to end into one background decoder, where a thumbnail's index is its
 * slot plus the lengths of the pages before it. prepare fixes that order. take and ready walk the
 * pages the same way to find the index again.
 */
#include "wall/NeighbourPages.h"

namespace daxren::wall {

void NeighbourPages::prepare(std::vector<Page> pages, QSize box) {
  if (decoder_ && pages == pages_ && box == box_) return;
  clear();
  std::vector<QString> paths;
  for (const Page& p : pages) paths.insert(paths.end(), p.paths.begin(), p.paths.end());
  pages_ = std::move(pages);
  box_ = box;
  taken_.assign(paths.size(), false);
  bool any = false;
  for (const QString& p : paths) any = any || !p.isEmpty();
  if (!any) return;
  // Exact pictures (no quick looks), each with the identity of the file it came from.
  PageDecoder::Options background;
  background.background = true;
  background.identify = true;
  decoder_ = std::make_unique<PageDecoder>(std::move(paths), box, std::move(background));
}

std::optional<Decoded> NeighbourPages::take(int entry, const QString& path, QSize box) {
  if (!decoder_ || path.isEmpty() || box != box_) return std::nullopt;
  int at = 0;
  for (const Page& p : pages_) {
    // With pages of 70 starting at entries 141 and 1, entry 5 gives -136, then 4 with at 70: index
    // 74.
    const int k = entry - p.firstEntry;
    if (k >= 0 && k < int(p.paths.size())) {
      // Asking isReady first keeps the decoder's take from waiting on an unfinished decode.
      if (p.paths[k] != path || taken_[at + k] || !decoder_->isReady(at + k)) return std::nullopt;
      // Marked even if the checks below fail, since the decoder's result is moved out.
      taken_[at + k] = true;
      Decoded d = decoder_->take(at + k);
      if (!d.ok || !d.identity || fs::identity(path) != d.identity) return std::nullopt;
      return d;
    }
    at += int(p.paths.size());
  }
  return std::nullopt;
}

bool NeighbourPages::ready() const {
  if (!decoder_) return false;
  int at = 0;
  for (const Page& p : pages_)
    for (const QString& path : p.paths) {
      if (!path.isEmpty() && !decoder_->isReady(at)) return false;
      ++at;
    }
  return true;
}

void NeighbourPages::clear() {
  decoder_.reset();
  pages_.clear();
  taken_.clear();
  box_ = QSize();
}

}  // namespace daxren::wall
