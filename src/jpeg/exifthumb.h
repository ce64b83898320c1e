#pragma once
// The preview a camera stores inside a JPEG's EXIF block (usually 160 x 120), read with libexif.
#include <QByteArray>
#include <QtGlobal>

namespace daxren::exif {

// The embedded thumbnail's own JPEG bytes, when the file's EXIF block lies within its first
// 64 KB (where the camera rules put it) and holds one; empty otherwise. Nothing is decoded here.
QByteArray embeddedThumbnail(const uchar* data, qint64 size);

// Whether the EXIF block marks the photo as Adobe RGB the way cameras do in that mode without
// embedding a profile (the design rule for camera files: colour space "uncalibrated", 0xFFFF,
// and the interoperability index "R03").
bool marksAdobeRgb(const uchar* data, qint64 size);

// The same from the EXIF block itself ("Exif\0\0" and the TIFF structure), as the JPEG's
// header walk found it.
QByteArray embeddedThumbnailIn(const uchar* block, qint64 length);
bool marksAdobeRgbIn(const uchar* block, qint64 length);

}  // namespace daxren::exif
