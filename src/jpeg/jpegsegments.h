#pragma once
// The one reader of a JPEG's marker structure: the completeness check, the scan listing of the
// scaled decode and the search for the EXIF block all walk the file through it, so they agree
// on what a segment is. Every read is checked against the bytes there are.
#include <QByteArray>
#include <QSize>
#include <QtGlobal>
#include <optional>

namespace daxren::jpeg {

struct Segment {
  uchar marker = 0;     // the byte after 0xFF: 0xD8 start, 0xDA a scan, 0xD9 the end, ...
  qint64 begin = 0;     // the 0xFF that starts it
  qint64 payload = 0;   // its bytes after the length field (== begin + 2 for a marker without)
  qint64 length = 0;    // how many there are
  qint64 end = 0;       // one past its last byte; for a scan, past its entropy-coded data
  qint64 restarts = 0;  // restart markers inside a scan's data
};

class SegmentWalker {
 public:
  // Walks data[0, size); nothing at or past limit is read (a window at the file's start).
  SegmentWalker(const uchar* data, qint64 size, qint64 limit = -1);

  // The next segment, the start marker first. False at the end of the walk: after the end
  // marker (ended()), or where the bytes run out or do not make a segment.
  // With scanData false, a scan's entropy-coded data is not searched for its end: the walk
  // stops after the scan's header (end is then the header's end), for callers that only need
  // the segments before the picture's data.
  bool next(Segment* s, bool scanData = true);
  bool ended() const { return ended_; }
  // Stray bytes found between segments (libjpeg passes over them too).
  qint64 strayBytes() const { return stray_; }

  // The byte at i, or 0 outside the walk's window.
  uchar at(qint64 i) const { return i >= 0 && i < limit_ ? data_[i] : 0; }
  quint16 u16(qint64 i) const { return quint16((at(i) << 8) | at(i + 1)); }

 private:
  // The steps of next(): the start marker; the next marker at or after p (its 0xFF), passing
  // stray bytes; the end of a scan's entropy-coded data (seg->end, counting restarts). Each
  // false where the bytes run out.
  bool start(Segment* s);
  bool findMarker(qint64* p);
  bool findEndOfScanData(Segment* seg) const;

  const uchar* data_;
  qint64 limit_;
  qint64 pos_ = 0;
  bool started_ = false, ended_ = false, stopped_ = false;
  qint64 stray_ = 0;
};

// One scan's header fields, read from a scan segment; false when they do not fit its length.
struct ScanHeader {
  int count = 0;
  int components[4] = {};
  int ss = 0, se = 0, ah = 0, al = 0;
};
bool readScanHeader(const SegmentWalker& w, const Segment& s, ScanHeader* h);

}  // namespace daxren::jpeg

namespace daxren::jpeg {

// What the markers before the picture's data say of it: its size as stored and whether the
// orientation its EXIF block records is a quarter turn (5 to 8), so that the upright picture
// has the stored size transposed. Only the segments' headers and the EXIF block's first
// directory are read, a few pages of a photo, never its data.
struct Header {
  QSize stored;
  bool quarterTurn = false;
  int precision = 8;         // bits a sample: 8, or 12 (and 16, lossless) for the rarer kinds
  bool progressive = false;  // a progressive frame: its decode holds every block's coefficients
  qint64 scanAt = -1;        // where the first scan's header ends (its data starts); -1: no scan
  // The first EXIF block ("Exif\0\0" and the TIFF structure), when its whole segment lies within
  // the file's first 64 KB, where the camera rules put it; exifLength 0 when there is none.
  qint64 exifAt = 0, exifLength = 0;
  QByteArray icc;  // the colour profile, as iccProfile gives it
};
// The markers up to the first scan, walked once for all of the above. Nothing when no frame
// header is found before the first scan, or it gives no size.
std::optional<Header> readHeader(const uchar* data, qint64 size);

// The colour profile the APP2 segments before the first scan carry ("ICC_PROFILE", then the
// chunk's number from 1 and the count), joined in their numbers' order; empty when there is
// none or the chunks do not make one whole profile (one missing, twice, or counts that differ).
QByteArray iccProfile(const uchar* data, qint64 size);

}  // namespace daxren::jpeg
