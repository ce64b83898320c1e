#pragma once
// Pictures in several colour spaces with their profiles embedded, for the colour tests and the
// colour benchmark: the profiles Debian ships (colord-data) and Display P3 made from its
// primaries, a smooth sRGB original, JPEGs and bitmaps carrying a profile, a camera's EXIF marks
// of Adobe RGB, and the mean colour difference (CIEDE2000) of two pictures, all through Little CMS.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <QtEndian>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <cstdio>

#include <jpeglib.h>
#include <lcms2.h>

#include "sample_pictures.h"

namespace daxren::test::colours {

// Profiles as Debian ships them (colord-data), and Display P3 made here from its primaries.
inline QByteArray profileFile(const char* name) {
  QFile f(QStringLiteral("/usr/share/color/icc/colord/") + QLatin1String(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
inline QByteArray saved(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  QByteArray b(qsizetype(n), '\0');
  cmsSaveProfileToMem(p, b.data(), &n);
  cmsCloseProfile(p);
  return b;
}
inline QByteArray displayP3() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return saved(p);
}

// A smooth picture of many colours, each well inside sRGB.
inline QImage original(int w = 96, int h = 64) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(30 + x * 2, 40 + y * 3, 200 - x - y));
  return img;
}

// The picture's pixels in the profile's space (relative colorimetric, as a camera or an editor
// exports), encoded at the best quality, the profile embedded in APP2 chunks of at most `chunk`.
inline QImage inSpace(const QImage& img, const QByteArray& profile);
inline QByteArray taggedJpeg(const QByteArray& profile, int chunk = 65519, const QImage& picture = original()) {
  const QImage img = inSpace(picture, profile);
  if (img.isNull()) return {};
  QByteArray jpeg = samples::encode(img, "JPEG", 100);
  QByteArray app2;
  const int count = int((profile.size() + chunk - 1) / chunk);
  for (int i = 0; i < count; ++i) {
    const QByteArray part = profile.mid(qsizetype(i) * chunk, chunk);
    QByteArray seg("\xFF\xE2", 2);
    const quint16 len = quint16(2 + 12 + 2 + part.size());
    seg.append(char(len >> 8)).append(char(len & 0xFF));
    seg.append("ICC_PROFILE", 12).append(char(i + 1)).append(char(count)).append(part);
    app2 += seg;
  }
  return jpeg.left(2) + app2 + jpeg.mid(2);
}

// The EXIF block of a camera in its Adobe RGB mode: colour space "uncalibrated" and the
// interoperability index "R03" (or another index), no profile.
inline QByteArray exifMarked(const char* index) {
  QByteArray t("II*\0", 4);
  const auto le16 = [&t](int v) { t.append(char(v & 0xFF)).append(char(v >> 8)); };
  const auto le32 = [&t](quint32 v) {
    for (int i = 0; i < 4; ++i) t.append(char((v >> (8 * i)) & 0xFF));
  };
  le32(8);
  le16(1);  // IFD0: the pointer to the EXIF directory at 26
  le16(0x8769), le16(4), le32(1), le32(26);
  le32(0);
  le16(2);  // the EXIF directory: the colour space, the pointer to the interoperability one at 56
  le16(0xA001), le16(3), le32(1), le16(0xFFFF), le16(0);
  le16(0xA005), le16(4), le32(1), le32(56);
  le32(0);
  le16(1);  // the interoperability directory
  le16(0x0001), le16(2), le32(4);
  t.append(index, 3).append('\0');
  le32(0);
  QByteArray block = QByteArray("Exif\0\0", 6) + t;
  QByteArray seg("\xFF\xE1", 2);
  seg.append(char((block.size() + 2) >> 8)).append(char((block.size() + 2) & 0xFF));
  return seg + block;
}

// The mean colour difference (CIEDE2000) of two pictures of one size.
inline double meanDeltaE(const QImage& a, const QImage& b) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGRA_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  const QImage ca = a.convertToFormat(QImage::Format_RGB32), cb = b.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < ca.height(); ++y)
    for (int x = 0; x < ca.width(); ++x) {
      cmsCIELab la, lb;
      cmsDoTransform(t, ca.constScanLine(y) + 4 * qsizetype(x), &la, 1);
      cmsDoTransform(t, cb.constScanLine(y) + 4 * qsizetype(x), &lb, 1);
      sum += cmsCIE2000DeltaE(&la, &lb, 1, 1, 1);
    }
  cmsDeleteTransform(t);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return sum / (double(ca.width()) * ca.height());
}

// A bitmap of version 5 or 4: the profile it embeds, or the primaries and curves of a calibrated
// header. 24 bits a pixel, rows bottom first.
inline QByteArray bitmapV5(const QImage& img, quint32 type, const QByteArray& profile, const double* ends = nullptr,
                           double gamma = 0) {
  QByteArray rows;
  for (int y = img.height() - 1; y >= 0; --y) {
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      rows.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
    }
    while (rows.size() % 4) rows.append('\0');
  }
  QByteArray h(124, '\0');
  const auto put32 = [&h](int at, quint32 v) { qToLittleEndian(v, h.data() + at); };
  put32(0, 124);
  put32(4, quint32(img.width()));
  put32(8, quint32(img.height()));
  qToLittleEndian<quint16>(1, h.data() + 12);
  qToLittleEndian<quint16>(24, h.data() + 14);
  put32(20, quint32(rows.size()));
  put32(56, type);
  if (ends)
    for (int i = 0; i < 9; ++i) put32(60 + 4 * i, quint32(qint32(std::lround(ends[i] * (1 << 30)))));
  for (int i = 0; i < 3; ++i) put32(96 + 4 * i, quint32(std::lround(gamma * 65536)));
  put32(112, quint32(124 + rows.size()));  // the profile after the pixels, as writers put it
  put32(116, quint32(profile.size()));
  QByteArray file("BM");
  const quint32 total = quint32(14 + 124 + rows.size() + profile.size());
  for (quint32 v : {total, 0u, 14u + 124u}) {
    char b[4];
    qToLittleEndian(v, b);
    file.append(b, 4);
  }
  return file + h + rows + profile;
}

// The picture's pixels in a profile's space (relative colorimetric); nothing for a profile lcms2
// cannot read.
inline QImage inSpace(const QImage& img, const QByteArray& profile) {
  QImage out = img.convertToFormat(QImage::Format_RGB32);
  cmsHPROFILE to = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
  if (!to) return {};
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGRA_8, to, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  for (int y = 0; y < out.height(); ++y)
    cmsDoTransform(t, out.scanLine(y), out.scanLine(y), cmsUInt32Number(out.width()));
  cmsDeleteTransform(t);
  cmsCloseProfile(to);
  cmsCloseProfile(srgb);
  return out;
}

// The picture as a CMYK JPEG through a CMYK profile: inverted bytes under Adobe's marker, as
// Adobe's programs write them, the profile embedded in APP2 when `embed`.
inline QByteArray cmykJpeg(const QImage& picture, const QByteArray& cmykProfile, bool embed) {
  const QImage img = picture.convertToFormat(QImage::Format_RGB32);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE to = cmsOpenProfileFromMem(cmykProfile.constData(), cmsUInt32Number(cmykProfile.size()));
  if (!to) return {};
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGRA_8, to, TYPE_CMYK_8_REV, INTENT_RELATIVE_COLORIMETRIC, 0);
  std::vector<unsigned char> cmyk(std::size_t(img.width()) * std::size_t(img.height()) * 4);
  for (int y = 0; y < img.height(); ++y)
    cmsDoTransform(t, img.constScanLine(y), cmyk.data() + std::size_t(y) * std::size_t(img.width()) * 4,
                   cmsUInt32Number(img.width()));
  cmsDeleteTransform(t);
  cmsCloseProfile(to);
  cmsCloseProfile(srgb);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = JDIMENSION(img.width());
  c.image_height = JDIMENSION(img.height());
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  c.write_Adobe_marker = TRUE;
  jpeg_start_compress(&c, TRUE);
  if (embed) {
    for (qsizetype at = 0, part = 1, parts = (cmykProfile.size() + 65518) / 65519; at < cmykProfile.size();
         at += 65519, ++part) {
      QByteArray chunk("ICC_PROFILE", 12);
      chunk.append(char(part)).append(char(parts)).append(cmykProfile.mid(at, 65519));
      jpeg_write_marker(&c, JPEG_APP0 + 2, reinterpret_cast<const JOCTET*>(chunk.constData()), unsigned(chunk.size()));
    }
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = cmyk.data() + std::size_t(c.next_scanline) * std::size_t(img.width()) * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(outSize));
  std::free(out);
  return bytes;
}

}  // namespace daxren::test::colours
