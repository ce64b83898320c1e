#pragma once
// JPEGs made to hurt a decoder, for the robustness tests and tools/make-hostile: progressive
// files with thousands of empty scans (each costs ten bytes and a walk over every block),
// headers of a few hundred bytes declaring gigapixel progressive pictures, camera previews
// declaring sizes their bytes cannot hold, and an EXIF block across the 64 KB edge. Each comes
// with the outcome a sound decoder gives it, per path.
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <vector>

#include "sample_pictures.h"

extern "C" {
#include <jpeglib.h>
}

namespace daxren::test::hostile {

// A real JPEG of one flat colour, made by libjpeg in memory: grey (components 1), 4:2:0 or
// 4:4:4 colour (3, with sampling 2 or 1), baseline or progressive.
inline QByteArray flatJpeg(int w, int h, int components, int sampling = 2, bool progressive = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (components == 3) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = sampling;
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(size_t(w) * size_t(components));
  for (size_t i = 0; i < row.size(); ++i) row[i] = JSAMPLE(components == 1 ? 128 : (i % 3 == 2 ? 200 : 60));
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(outSize));
  std::free(out);
  return bytes;
}

inline int find(const QByteArray& b, uchar a, uchar m) {
  for (int i = 2; i + 1 < b.size(); ++i)
    if (uchar(b[i]) == a && uchar(b[i + 1]) == m) return i;
  return -1;
}

// The frame header's size set to w x h, the rest as it was.
inline QByteArray declaring(QByteArray jpeg, int w, int h) {
  int sof = find(jpeg, 0xFF, 0xC2);
  if (sof < 0) sof = find(jpeg, 0xFF, 0xC0);
  if (sof < 0) return jpeg;
  jpeg[sof + 5] = char(h >> 8);
  jpeg[sof + 6] = char(h & 0xFF);
  jpeg[sof + 7] = char(w >> 8);
  jpeg[sof + 8] = char(w & 0xFF);
  return jpeg;
}

// scans empty AC scans of the first component (ten bytes each), before the first scan (early,
// so that even the first look must read them) or before the end marker.
inline QByteArray withEmptyScans(QByteArray jpeg, int scans, bool early) {
  const int sof = find(jpeg, 0xFF, 0xC2);
  const char id = sof > 0 ? jpeg[sof + 10] : char(1);
  QByteArray one("\xFF\xDA\x00\x08\x01", 5);
  one.append(id).append("\x00\x01\x3F\x00", 4);
  // Before the first scan no AC table is defined yet: one that codes nothing but the end of
  // a block comes first.
  QByteArray all =
      early ? QByteArray("\xFF\xC4\x00\x14\x10\x01", 6) + QByteArray(15, '\0') + QByteArray(1, '\0') : QByteArray();
  for (int i = 0; i < scans; ++i) all.append(one);
  const int at = early ? find(jpeg, 0xFF, 0xDA) : int(jpeg.size()) - 2;
  jpeg.insert(at, all);
  return jpeg;
}

// An APP2 segment of padding right after the start marker, so that whatever segment followed
// the start marker now starts at offset.
inline QByteArray padTo(const QByteArray& jpeg, int offset) {
  const int len = offset - 2 - 2;  // the padding's own marker is two bytes, its length counts itself
  QByteArray seg("\xFF\xE2", 2);
  seg.append(char(len >> 8)).append(char(len & 0xFF)).append(QByteArray(len - 2, 'P'));
  return jpeg.left(2) + seg + jpeg.mid(2);
}

// Either: the clock decides, so it depends on the machine.
enum class Outcome { Picture, QuickLook, Error, Either };

struct Case {
  const char* name;
  QByteArray bytes;
  // What each path gives: the thumbnail that may take a quick look, the exact thumbnail, the
  // viewer's full picture.
  Outcome quick, exact, full;
  const char* extension = "jpg";  // the name it is given on disk
};

inline std::vector<Case> cases() {
  using O = Outcome;
  std::vector<Case> c;
  // Scan bombs: thousands of empty scans after a real progressive picture's own, and before
  // them; and 240, under the scan limit, after the scans of the largest picture a 60 KB file
  // can carry: the first look reads only the first scan, the exact thumbnail leaves the empty
  // scans out, and the full decode reads every one of them until the clock stops it (or, on a
  // machine fast enough, to the end).
  const QByteArray grey = flatJpeg(4000, 3000, 1, 1, true);
  c.push_back({"scanbomb-late", withEmptyScans(grey, 4000, false), O::QuickLook, O::Error, O::Error});
  c.push_back({"scanbomb-early", withEmptyScans(grey, 4000, true), O::Error, O::Error, O::Error});
  c.push_back({"scanbomb-240", withEmptyScans(flatJpeg(5400, 5400, 1, 1, true), 240, false), O::QuickLook, O::Picture,
               O::Either});
  // A camera-like photograph whose preview is a scan bomb: the photograph itself still shows.
  const QByteArray photo = flatJpeg(1600, 1200, 3);
  c.push_back({"scanbomb-preview",
               samples::withExifThumbnail(photo, withEmptyScans(flatJpeg(1600, 1200, 1, 1, true), 4000, true)),
               O::Picture, O::Picture, O::Picture});
  // Headers of a few hundred bytes declaring huge progressive pictures.
  c.push_back(
      {"header-grey-40000x30000", declaring(flatJpeg(16, 16, 1, 1, true), 40000, 30000), O::Error, O::Error, O::Error});
  c.push_back(
      {"header-420-16384", declaring(flatJpeg(16, 16, 3, 2, true), 16384, 16384), O::Error, O::Error, O::Error});
  c.push_back(
      {"header-444-16384", declaring(flatJpeg(16, 16, 3, 1, true), 16384, 16384), O::Error, O::Error, O::Error});
  c.push_back(
      {"header-baseline-16384", declaring(flatJpeg(16, 16, 3, 2, false), 16384, 16384), O::Error, O::Error, O::Error});
  // Previews declaring sizes their few bytes cannot hold, within a picture that large and
  // larger than the picture.
  const QByteArray hugePreview = declaring(flatJpeg(160, 120, 3), 4720, 3540);
  c.push_back({"preview-4720x3540", samples::withExifThumbnail(flatJpeg(6000, 4500, 3), hugePreview), O::Picture,
               O::Picture, O::Picture});
  c.push_back({"preview-larger-than-picture", samples::withExifThumbnail(flatJpeg(400, 300, 3), hugePreview),
               O::Picture, O::Picture, O::Picture});
  // An EXIF block with a good preview starting at byte 65,530, across the 64 KB edge: not read.
  // The same block wholly inside the window is read.
  const QByteArray withPreview = samples::withExifThumbnail(flatJpeg(400, 300, 3), flatJpeg(160, 120, 3));
  c.push_back({"exif-across-64k", padTo(withPreview, 65530), O::Picture, O::Picture, O::Picture});
  c.push_back({"exif-inside-64k", padTo(withPreview, 60000), O::QuickLook, O::Picture, O::Picture});
  return c;
}

}  // namespace daxren::test::hostile
