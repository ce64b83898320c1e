/*
 * Keeps the latest storable outcome of each page slot, then moves them all into one background
 * task that writes them to the thumbnail cache. The slots have no lock, so note(), forget() and
 * writeInBackground() must not run at the same time; the task touches only its own batch.
 */
#include "decoding/CacheWriter.h"

#include <memory>
#include <vector>

#include "files/thumbcache/thumbstore.h"
#include "pictures/picture.h"

namespace daxren::decoding {

void CacheWriter::note(int slot, const QString& drivePath, const Decoded& d) {
  if (slot < 0 || slot >= int(entries_.size())) return;
  // Cleared before the tests, so an outcome refused below also drops the older one.
  entries_[slot].reset();
  if (!pictures::thumbnailCacheOn() || drivePath.isEmpty() || !d.identity) return;
  if (d.ok && (!d.picture.exact || !d.picture.complete || d.picture.cached || d.picture.image.isNull())) return;
  if (!d.ok && !lasting(d.failure)) return;
  // A null image marks a failure for write(); a success with a null image was refused above.
  entries_[slot] = Entry{drivePath, *d.identity, d.ok ? d.picture.image : QImage(), d.ok ? d.picture.pixels : QSize()};
}

void CacheWriter::forget(int slot) {
  if (slot >= 0 && slot < int(entries_.size())) entries_[slot].reset();
}

void CacheWriter::writeInBackground() {
  auto batch = std::make_shared<std::vector<Entry>>();
  for (auto& e : entries_)
    if (e) batch->push_back(std::move(*e));
  // A moved-from optional still holds a value, so the slots are emptied explicitly.
  entries_ = {};
  if (batch->empty()) return;
  PageDecoder::runInBackground([batch] {
    for (const Entry& e : *batch) {
      // Asked before each entry, so that shutdown waits for one write at most, not the whole
      // batch.
      if (PageDecoder::ending()) return;
      write(e);
    }
  });
}

void CacheWriter::write(const Entry& entry) {
  try {
    const fs::ResolveOnce resolveOnce;
    if (fs::identity(entry.drivePath) != entry.identity) return;  // changed since: its picture is not this one
    bool exists = false;
    const QString host = fs::resolve(entry.drivePath, &exists);
    if (!exists) return;
    const QString root = thumbcache::cacheRoot();
    if (root.isEmpty()) return;
    const QByteArray path = fs::hostBytes(host);
    if (entry.image.isNull()) {
      if (!thumbcache::failedBefore(root, path, entry.identity)) thumbcache::storeFailure(root, path, entry.identity);
    } else {
      thumbcache::store(root, path, entry.identity, entry.image, entry.natural);
    }
  } catch (const std::exception&) {
    // The cache is the desktop's and only a help: DaxRen works on without it.
  }
}

}  // namespace daxren::decoding
