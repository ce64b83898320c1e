#include "platform/jpegsegments.h"

#include <cstring>

namespace daxren::jpeg {

SegmentWalker::SegmentWalker(const uchar* data, qint64 size, qint64 limit)
    : data_(data), limit_(limit < 0 || limit > size ? size : limit) {
  if (!data_ || limit_ < 0) limit_ = 0;
}

bool SegmentWalker::next(Segment* s, bool scanData) {
  if (stopped_ || ended_) return false;
  if (!started_) {
    started_ = true;
    if (at(0) != 0xFF || at(1) != 0xD8 || limit_ < 2) {
      stopped_ = true;
      return false;
    }
    *s = Segment{0xD8, 0, 2, 0, 2, 0};
    pos_ = 2;
    return true;
  }
  qint64 p = pos_;
  for (;;) {
    while (p < limit_ && data_[p] != 0xFF) {
      ++p;
      ++stray_;
    }
    while (p + 1 < limit_ && data_[p + 1] == 0xFF) ++p;  // fill bytes before a marker
    if (p + 1 >= limit_) {
      stopped_ = true;
      return false;
    }
    if (data_[p + 1] != 0x00) break;
    p += 2;  // an escaped 0xFF outside any scan is as stray as any other byte
    stray_ += 2;
  }
  Segment seg;
  seg.marker = data_[p + 1];
  seg.begin = p;
  seg.payload = seg.end = p + 2;
  if (seg.marker == 0xD9) {
    ended_ = true;
    pos_ = seg.end;
    *s = seg;
    return true;
  }
  // Markers without a length: the temporary marker, restarts and a second start.
  if (seg.marker == 0x01 || (seg.marker >= 0xD0 && seg.marker <= 0xD8)) {
    pos_ = seg.end;
    *s = seg;
    return true;
  }
  if (p + 3 >= limit_) {
    stopped_ = true;
    return false;
  }
  const qint64 len = u16(p + 2);
  if (len < 2 || p + 2 + len > limit_) {
    stopped_ = true;
    return false;
  }
  seg.payload = p + 4;
  seg.length = len - 2;
  seg.end = p + 2 + len;
  if (seg.marker == 0xDA) {
    if (!scanData) {
      stopped_ = true;  // the caller wanted only what comes before the picture's data
      *s = seg;
      return true;
    }
    // The entropy-coded data ends at the first marker that is neither an escaped 0xFF nor a
    // restart marker.
    qint64 q = seg.end;
    for (;;) {
      if (q >= limit_) {
        stopped_ = true;
        return false;
      }
      const void* ff = std::memchr(data_ + q, 0xFF, size_t(limit_ - q));
      if (!ff) {
        stopped_ = true;
        return false;
      }
      q = static_cast<const uchar*>(ff) - data_;
      if (q + 1 >= limit_) {
        stopped_ = true;
        return false;
      }
      const uchar next = data_[q + 1];
      if (next == 0x00) {
        q += 2;
      } else if (next >= 0xD0 && next <= 0xD7) {
        ++seg.restarts;
        q += 2;
      } else {
        break;
      }
    }
    seg.end = q;
  }
  pos_ = seg.end;
  *s = seg;
  return true;
}

bool readScanHeader(const SegmentWalker& w, const Segment& s, ScanHeader* h) {
  if (s.marker != 0xDA || s.length < 1) return false;
  const int count = w.at(s.payload);
  if (count < 1 || count > 4 || s.length != 4 + 2 * count) return false;
  h->count = count;
  for (int i = 0; i < count; ++i) h->components[i] = w.at(s.payload + 1 + 2 * qint64{i});
  const qint64 tail = s.payload + 1 + 2 * qint64{count};
  h->ss = w.at(tail);
  h->se = w.at(tail + 1);
  h->ah = w.at(tail + 2) >> 4;
  h->al = w.at(tail + 2) & 0x0F;
  return true;
}

}  // namespace daxren::jpeg
