#include "decoding/PreparedCache.h"

#include <malloc.h>

#include <atomic>

#include "pictures/picture.h"

namespace daxren::decoding {

void PreparedCache::prepare(std::vector<Run> runs, QSize box, Kind kind) {
  if (decoder_ && runs == runs_ && box == box_ && kind == kind_) return;
  clear();
  std::vector<QString> paths;
  for (const Run& r : runs) paths.insert(paths.end(), r.paths.begin(), r.paths.end());
  runs_ = std::move(runs);
  box_ = box;
  kind_ = kind;
  taken_.assign(paths.size(), false);
  bool any = false;
  for (const QString& p : paths) any = any || !p.isEmpty();
  if (!any) return;
  // Exact pictures (no quick looks), each with the identity of the file it came from.
  PageDecoder::Options background;
  background.background = true;
  background.identify = true;
  background.preparing = true;  // gives way to what the user waits for
  if (kind == Kind::FullPictures)
    background.decode = [](const QString& path, QSize, int) {
      Picture p = pictures::load(path);
      // Larger ones are decoded again when shown, rather than held while the user looks.
      if (p.image.sizeInBytes() > kMaxFullBytes)
        throw PictureError(Failure::Memory, QStringLiteral("Too large to hold ahead"));
      return p;
    };
  // Once everything asked for is prepared, the user looks and the program idles: the memory the
  // decodes freed goes back to the system. glibc keeps freed blocks of up to 32 MB (a photo's
  // decode buffers) in its heaps, and their holes between later pages' thumbnails would grow a
  // long session page after page. Trimmed here, a page load still reuses its warm memory.
  auto left = std::make_shared<std::atomic<int>>(int(paths.size()));
  background.ready = [left](int) {
    if (left->fetch_sub(1) == 1) ::malloc_trim(0);
  };
  decoder_ = std::make_unique<PageDecoder>(std::move(paths), box, std::move(background));
}

std::optional<Decoded> PreparedCache::take(int key, const QString& path, QSize box) {
  if (!decoder_ || path.isEmpty() || box != box_) return std::nullopt;
  int at = 0;
  for (const Run& r : runs_) {
    const int k = key - r.firstKey;
    if (k >= 0 && k < int(r.paths.size())) {
      if (r.paths[k] != path || taken_[at + k] || !decoder_->isReady(at + k)) return std::nullopt;
      taken_[at + k] = true;
      Decoded d = decoder_->take(at + k);
      if (!d.ok || !d.identity || fs::identity(path) != d.identity) return std::nullopt;
      return d;
    }
    at += int(r.paths.size());
  }
  return std::nullopt;
}

bool PreparedCache::ready() const {
  if (!decoder_) return false;
  int at = 0;
  for (const Run& r : runs_)
    for (const QString& path : r.paths) {
      if (!path.isEmpty() && !decoder_->isReady(at)) return false;
      ++at;
    }
  return true;
}

std::vector<QString> PreparedCache::paths() const {
  std::vector<QString> all;
  for (const Run& r : runs_)
    for (const QString& path : r.paths)
      if (!path.isEmpty()) all.push_back(path);
  return all;
}

void PreparedCache::clear() {
  decoder_.reset();
  runs_.clear();
  taken_.clear();
  box_ = QSize();
  kind_ = Kind::Thumbnails;
}

}  // namespace daxren::decoding
