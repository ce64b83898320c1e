#include "jpeg/jpegsegments.h"

#include <cstring>
#include <vector>

namespace daxren::jpeg {

SegmentWalker::SegmentWalker(const uchar* data, qint64 size, qint64 limit)
    : data_(data), limit_(limit < 0 || limit > size ? size : limit) {
  if (!data_ || limit_ < 0) limit_ = 0;
}

bool SegmentWalker::start(Segment* s) {
  started_ = true;
  if (at(0) != 0xFF || at(1) != 0xD8 || limit_ < 2) return false;
  *s = Segment{0xD8, 0, 2, 0, 2, 0};
  pos_ = 2;
  return true;
}

bool SegmentWalker::findMarker(qint64* at) {
  qint64 p = *at;
  for (;;) {
    while (p < limit_ && data_[p] != 0xFF) {
      ++p;
      ++stray_;
    }
    while (p + 1 < limit_ && data_[p + 1] == 0xFF) ++p;  // fill bytes before a marker
    if (p + 1 >= limit_) return false;
    if (data_[p + 1] != 0x00) break;
    p += 2;  // an escaped 0xFF outside any scan is as stray as any other byte
    stray_ += 2;
  }
  *at = p;
  return true;
}

bool SegmentWalker::findEndOfScanData(Segment* seg) const {
  // The entropy-coded data ends at the first marker that is neither an escaped 0xFF nor a
  // restart marker.
  qint64 q = seg->end;
  for (;;) {
    if (q >= limit_) return false;
    const void* ff = std::memchr(data_ + q, 0xFF, size_t(limit_ - q));
    if (!ff) return false;
    q = static_cast<const uchar*>(ff) - data_;
    if (q + 1 >= limit_) return false;
    const uchar next = data_[q + 1];
    if (next == 0x00) {
      q += 2;
    } else if (next >= 0xD0 && next <= 0xD7) {
      ++seg->restarts;
      q += 2;
    } else {
      break;
    }
  }
  seg->end = q;
  return true;
}

bool SegmentWalker::next(Segment* s, bool scanData) {
  if (stopped_ || ended_) return false;
  if (!started_) {
    stopped_ = !start(s);
    return !stopped_;
  }
  qint64 p = pos_;
  if (!findMarker(&p)) {
    stopped_ = true;
    return false;
  }
  Segment seg;
  seg.marker = data_[p + 1];
  seg.begin = p;
  seg.payload = seg.end = p + 2;
  // The end, and the markers without a length: the temporary marker, restarts and a second start.
  const bool bare = seg.marker == 0x01 || (seg.marker >= 0xD0 && seg.marker <= 0xD9);
  if (!bare) {
    const qint64 len = p + 3 < limit_ ? u16(p + 2) : 0;
    if (len < 2 || p + 2 + len > limit_) {
      stopped_ = true;
      return false;
    }
    seg.payload = p + 4;
    seg.length = len - 2;
    seg.end = p + 2 + len;
  }
  if (seg.marker == 0xD9) ended_ = true;
  if (seg.marker == 0xDA) {
    if (!scanData) {
      stopped_ = true;  // the caller wanted only what comes before the picture's data
      *s = seg;
      return true;
    }
    if (!findEndOfScanData(&seg)) {
      stopped_ = true;
      return false;
    }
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

namespace daxren::jpeg {

namespace {
// The orientation tag (0x0112) of the EXIF block's first directory: 1 to 8, or 0 when it is
// absent or the block does not hold together. block is the TIFF structure after "Exif\0\0".
int exifOrientation(const uchar* block, qint64 length) {
  if (length < 8) return 0;
  const bool little = block[0] == 'I' && block[1] == 'I';
  if (!little && !(block[0] == 'M' && block[1] == 'M')) return 0;
  const auto u16 = [&](qint64 i) -> quint32 {
    if (i < 0 || i + 2 > length) return 0;
    return little ? quint32(block[i] | (block[i + 1] << 8)) : quint32((block[i] << 8) | block[i + 1]);
  };
  const auto u32 = [&](qint64 i) -> quint32 {
    return little ? u16(i) | (u16(i + 2) << 16) : (u16(i) << 16) | u16(i + 2);
  };
  const qint64 ifd = u32(4);
  if (ifd < 8 || ifd + 2 > length) return 0;
  const qint64 entries = u16(ifd);
  for (qint64 k = 0; k < entries; ++k) {
    const qint64 e = ifd + 2 + k * 12;
    if (e + 12 > length) return 0;
    if (u16(e) != 0x0112) continue;
    const quint32 value = u16(e + 8);  // a SHORT, first in its value field
    return u16(e + 2) == 3 && value >= 1 && value <= 8 ? int(value) : 0;
  }
  return 0;
}

bool isFrameHeader(uchar marker) {
  // SOF0 to SOF15, but for DHT (C4), JPG (C8) and DAC (CC), which share the range.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The APP2 chunks of a profile, gathered as they come and joined at the end.
class ProfileChunks {
 public:
  // False once the chunks can no longer make one whole profile.
  bool add(const SegmentWalker& w, const uchar* data, const Segment& s) {
    static constexpr char kTag[] = "ICC_PROFILE";  // and its terminating zero
    constexpr qint64 kTagBytes = sizeof kTag;
    if (s.marker != 0xE2 || s.length < kTagBytes + 2 || std::memcmp(data + s.payload, kTag, kTagBytes) != 0)
      return true;
    const int number = w.at(s.payload + kTagBytes), of = w.at(s.payload + kTagBytes + 1);
    if (of == 0 || number == 0 || number > of || (count_ != 0 && of != count_)) return broken();
    if (count_ == 0) {
      count_ = of;
      chunks_.resize(std::size_t(of));
    }
    QByteArray& chunk = chunks_[std::size_t(number - 1)];
    if (!chunk.isNull()) return broken();
    const qint64 body = s.payload + kTagBytes + 2;
    chunk = QByteArray(reinterpret_cast<const char*>(data + body), qsizetype(s.length - kTagBytes - 2));
    if (chunk.isNull()) chunk = QByteArray("");
    return true;
  }
  QByteArray joined() const {
    if (broken_) return {};
    QByteArray profile;
    for (const QByteArray& c : chunks_) {
      if (c.isNull()) return {};
      profile += c;
    }
    return profile;
  }

 private:
  bool broken() {
    broken_ = true;
    return false;
  }
  std::vector<QByteArray> chunks_;
  int count_ = 0;
  bool broken_ = false;
};

constexpr qint64 kExifWindow = qint64{64} * 1024;
}  // namespace

std::optional<Header> readHeader(const uchar* data, qint64 size) {
  SegmentWalker w(data, size);
  Segment s;
  Header h;
  ProfileChunks icc;
  bool exifSeen = false, frameSeen = false, iccWhole = true;
  while (w.next(&s, false)) {
    if (s.marker == 0xDA) {
      h.scanAt = s.end;
      break;
    }
    const bool exif = s.marker == 0xE1 && s.length >= 6 && std::memcmp(data + s.payload, "Exif\0\0", 6) == 0;
    if (exif && h.exifLength == 0 && s.payload + s.length <= kExifWindow) {
      h.exifAt = s.payload;
      h.exifLength = s.length;
    }
    if (exif && !exifSeen && s.length >= 14) {
      exifSeen = true;  // the first EXIF block counts, as for the reader that decodes
      const int o = exifOrientation(data + s.payload + 6, s.length - 6);
      h.quarterTurn = o >= 5;
    }
    if (iccWhole) iccWhole = icc.add(w, data, s);
    if (!frameSeen && isFrameHeader(s.marker) && s.length >= 6) {
      frameSeen = true;
      h.stored = QSize(w.u16(s.payload + 3), w.u16(s.payload + 1));
      h.precision = w.at(s.payload);
      h.progressive = s.marker == 0xC2 || s.marker == 0xC6 || s.marker == 0xCA || s.marker == 0xCE;
    }
  }
  if (!frameSeen || h.stored.isEmpty()) return std::nullopt;
  h.icc = icc.joined();
  return h;
}

QByteArray iccProfile(const uchar* data, qint64 size) {
  SegmentWalker w(data, size);
  Segment s;
  ProfileChunks icc;
  while (w.next(&s, false) && s.marker != 0xDA)
    if (!icc.add(w, data, s)) return {};
  return icc.joined();
}

}  // namespace daxren::jpeg
