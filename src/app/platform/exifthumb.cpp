#include "app/platform/exifthumb.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libexif/exif-data.h>
}

namespace daxren::exif {
namespace {

constexpr qint64 kSearchLimit = 64 * 1024;

// The EXIF block's bytes ("Exif\0\0" and the TIFF structure) from the markers before the
// first scan; libexif reads it from there.
bool findExifBlock(const uchar* d, qint64 n, const uchar** block, unsigned* length) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  const qint64 end = std::min(n, kSearchLimit);
  qint64 p = 2;
  while (p + 4 <= end) {
    if (d[p] != 0xFF) return false;
    while (p < end && d[p] == 0xFF) ++p;
    if (p + 3 > end) return false;
    const uchar m = d[p++];
    if (m == 0xDA || m == 0xD9) return false;  // the picture's data begins: no EXIF before it
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    const qint64 len = (qint64(d[p]) << 8) | d[p + 1];
    if (len < 2 || p + len > n) return false;
    if (m == 0xE1 && len >= 2 + 6 && std::memcmp(d + p + 2, "Exif\0\0", 6) == 0) {
      *block = d + p + 2;
      *length = unsigned(len - 2);
      return true;
    }
    p += len;
  }
  return false;
}

}  // namespace

QByteArray embeddedThumbnail(const uchar* data, qint64 size) {
  const uchar* block = nullptr;
  unsigned length = 0;
  if (!findExifBlock(data, size, &block, &length)) return {};
  ExifData* ed = exif_data_new();
  if (!ed) return {};
  // Read as stored: the library would otherwise add the tags the standard asks for.
  exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(ed, block, length);
  QByteArray thumb;
  // Only a JPEG preview (the compressed kind every camera writes) is of use here.
  if (ed->data && ed->size > 4 && ed->data[0] == 0xFF && ed->data[1] == 0xD8)
    thumb = QByteArray(reinterpret_cast<const char*>(ed->data), qsizetype(ed->size));
  exif_data_unref(ed);
  return thumb;
}

}  // namespace daxren::exif
