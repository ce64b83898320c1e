#include "jpeg/exifthumb.h"

#include <cstring>

#include "jpeg/jpegsegments.h"

extern "C" {
#include <libexif/exif-data.h>
}

namespace daxren::exif {
namespace {

constexpr qint64 kSearchLimit = qint64{64} * 1024;

// The EXIF block's bytes ("Exif\0\0" and the TIFF structure) from the markers before the
// first scan; libexif reads it from there. The whole segment lies within the first 64 KB, or
// it is not read.
bool findExifBlock(const uchar* d, qint64 n, const uchar** block, unsigned* length) {
  jpeg::SegmentWalker w(d, n, kSearchLimit);
  jpeg::Segment s;
  while (w.next(&s, false)) {
    if (s.marker == 0xDA || s.marker == 0xD9) return false;  // the picture's data begins: no EXIF before it
    if (s.marker == 0xE1 && s.length >= 6 && std::memcmp(d + s.payload, "Exif\0\0", 6) == 0) {
      *block = d + s.payload;
      *length = unsigned(s.length);
      return true;
    }
  }
  return false;
}

}  // namespace

QByteArray embeddedThumbnail(const uchar* data, qint64 size) {
  const uchar* block = nullptr;
  unsigned length = 0;
  return findExifBlock(data, size, &block, &length) ? embeddedThumbnailIn(block, length) : QByteArray();
}

QByteArray embeddedThumbnailIn(const uchar* block, qint64 length) {
  if (!block || length <= 0 || length > kSearchLimit) return {};
  ExifData* ed = exif_data_new();
  if (!ed) return {};
  // Read as stored: the library would otherwise add the tags the standard asks for.
  exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(ed, block, unsigned(length));
  QByteArray thumb;
  // Only a JPEG preview (the compressed kind every camera writes) is of use here.
  if (ed->data && ed->size > 4 && ed->data[0] == 0xFF && ed->data[1] == 0xD8)
    thumb = QByteArray(reinterpret_cast<const char*>(ed->data), qsizetype(ed->size));
  exif_data_unref(ed);
  return thumb;
}

bool marksAdobeRgb(const uchar* data, qint64 size) {
  const uchar* block = nullptr;
  unsigned length = 0;
  return findExifBlock(data, size, &block, &length) && marksAdobeRgbIn(block, length);
}

bool marksAdobeRgbIn(const uchar* block, qint64 length) {
  if (!block || length <= 0 || length > kSearchLimit) return false;
  ExifData* ed = exif_data_new();
  if (!ed) return false;
  exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(ed, block, unsigned(length));
  const ExifByteOrder order = exif_data_get_byte_order(ed);
  bool uncalibrated = false, r03 = false;
  if (ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_EXIF], EXIF_TAG_COLOR_SPACE);
      e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2)
    uncalibrated = exif_get_short(e->data, order) == 0xFFFF;
  if (ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_INTEROPERABILITY], EXIF_TAG_INTEROPERABILITY_INDEX);
      e && e->size >= 3)
    r03 = std::memcmp(e->data, "R03", 3) == 0;
  exif_data_unref(ed);
  return uncalibrated && r03;
}

}  // namespace daxren::exif
