// Photos drawn as their profiles describe them: the same picture in several colour spaces, each
// with its profile embedded, comes out as the sRGB original; damaged profiles change nothing.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/colour.h"
#include "platform/picture.h"
#include "sample_pictures.h"
#include "testutil.h"

#include <lcms2.h>

using namespace daxren;
using daxren::test::writeFile;

namespace {

// Profiles as Debian ships them (colord-data), and Display P3 made here from its primaries.
QByteArray profileFile(const char* name) {
  QFile f(QStringLiteral("/usr/share/color/icc/colord/") + QLatin1String(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
QByteArray saved(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  QByteArray b(qsizetype(n), '\0');
  cmsSaveProfileToMem(p, b.data(), &n);
  cmsCloseProfile(p);
  return b;
}
QByteArray displayP3() {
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
QImage original() {
  QImage img(96, 64, QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(30 + x * 2, 40 + y * 3, 200 - x - y));
  return img;
}

// The picture's pixels in the profile's space (relative colorimetric, as a camera or an editor
// exports), encoded at the best quality, the profile embedded in APP2 chunks of at most `chunk`.
QByteArray taggedJpeg(const QByteArray& profile, int chunk = 65519) {
  QImage img = original();
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE to = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
  EXPECT_NE(to, nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGRA_8, to, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  for (int y = 0; y < img.height(); ++y)
    cmsDoTransform(t, img.scanLine(y), img.scanLine(y), cmsUInt32Number(img.width()));
  cmsDeleteTransform(t);
  cmsCloseProfile(to);
  cmsCloseProfile(srgb);
  QByteArray jpeg = test::samples::encode(img, "JPEG", 100);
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
QByteArray exifMarked(const char* index) {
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
double meanDeltaE(const QImage& a, const QImage& b) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGRA_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  const QImage ca = a.convertToFormat(QImage::Format_RGB32), cb = b.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < ca.height(); ++y)
    for (int x = 0; x < ca.width(); ++x) {
      cmsCIELab la, lb;
      cmsDoTransform(t, ca.constScanLine(y) + 4 * x, &la, 1);
      cmsDoTransform(t, cb.constScanLine(y) + 4 * x, &lb, 1);
      sum += cmsCIE2000DeltaE(&la, &lb, 1, 1, 1);
    }
  cmsDeleteTransform(t);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return sum / (double(ca.width()) * ca.height());
}

struct ColourTest : ::testing::Test {
  test::TempDriveC tmp;
  // Drawn full size and as a thumbnail, each against the sRGB original.
  void expectDrawnAsOriginal(const char* name, const QByteArray& jpeg, double within) {
    writeFile(tmp.path(), QStringLiteral("p.jpg"), jpeg);
    const QImage full = pictures::load(QStringLiteral("C:\\P.JPG")).image;
    ASSERT_EQ(full.size(), original().size()) << name;
    EXPECT_LT(meanDeltaE(full, original()), within) << name;
    const QImage thumb = pictures::loadForBox(QStringLiteral("C:\\P.JPG"), QSize(48, 32)).image;
    ASSERT_EQ(thumb.size(), QSize(48, 32)) << name;
    EXPECT_LT(meanDeltaE(thumb, original().scaled(48, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
              within + 0.5)
        << name;
  }
};

}  // namespace

TEST_F(ColourTest, APhotoInAnyColourSpaceIsDrawnAsTheSrgbOriginal) {
  const QByteArray adobe = profileFile("AdobeRGB1998.icc"), prophoto = profileFile("ProPhotoRGB.icc");
  ASSERT_FALSE(adobe.isEmpty()) << "colord-data's profiles (scripts/deps.sh installs them)";
  ASSERT_FALSE(prophoto.isEmpty());
  struct Case {
    const char* name;
    QByteArray profile;
    int chunk;
  } cases[] = {
      {"sRGB", profileFile("sRGB.icc"), 65519},
      {"Adobe RGB", adobe, 65519},
      {"Display P3", displayP3(), 65519},
      {"ProPhoto", prophoto, 65519},
      {"Adobe RGB in three chunks", adobe, int(adobe.size() / 3 + 1)},
  };
  for (const Case& c : cases) expectDrawnAsOriginal(c.name, taggedJpeg(c.profile, c.chunk), 1.0);
  // The Adobe RGB photo with only the EXIF marks; with another index it stays as stored.
  const QByteArray raw = taggedJpeg(adobe).remove(2, adobe.size() + 18);
  expectDrawnAsOriginal("Adobe RGB by its EXIF marks", raw.left(2) + exifMarked("R03") + raw.mid(2), 1.0);
  writeFile(tmp.path(), QStringLiteral("r98.jpg"), raw.left(2) + exifMarked("R98") + raw.mid(2));
  EXPECT_GT(meanDeltaE(pictures::load(QStringLiteral("C:\\R98.JPG")).image, original()), 2.0);
  // Drawn raw, the Adobe RGB numbers are plainly off: the check above can fail.
  writeFile(tmp.path(), QStringLiteral("raw.jpg"), raw);
  EXPECT_GT(meanDeltaE(pictures::load(QStringLiteral("C:\\RAW.JPG")).image, original()), 2.0);
}

// A profile seen again makes no new transform; an sRGB profile changes no pixel.
TEST_F(ColourTest, TransformsAreMadeOncePerProfileAndSrgbCostsNothing) {
  const QByteArray adobe = taggedJpeg(profileFile("AdobeRGB1998.icc"));
  writeFile(tmp.path(), QStringLiteral("a.jpg"), adobe);
  pictures::load(QStringLiteral("C:\\A.JPG"));
  const int made = colour::testing::transformsMade();
  for (int i = 0; i < 3; ++i) pictures::loadForBox(QStringLiteral("C:\\A.JPG"), QSize(24, 16));
  EXPECT_EQ(colour::testing::transformsMade(), made);
  QImage img = original();
  EXPECT_FALSE(colour::toSrgb(img, profileFile("sRGB.icc")));
  EXPECT_EQ(img, original());
}

// Damaged and hostile profiles are ignored: the picture is drawn as it would be without one.
TEST_F(ColourTest, DamagedOrHostileProfilesLeaveThePictureAsItIs) {
  const QByteArray adobe = profileFile("AdobeRGB1998.icc");
  ASSERT_FALSE(adobe.isEmpty());
  const auto edited = [&](std::function<void(QByteArray&)> edit) {
    QByteArray p = adobe;
    edit(p);
    return p;
  };
  // A profile whose tag table claims 100 million tags, one whose tags point past its end, one
  // cut in half, one of noise, and one whose curve tag claims a table of 4 billion entries.
  const QByteArray hugeCount = edited([](QByteArray& p) { qToBigEndian<quint32>(100000000, p.data() + 128); });
  const QByteArray lyingOffsets = edited([](QByteArray& p) {
    const quint32 tags = qFromBigEndian<quint32>(p.constData() + 128);
    for (quint32 i = 0; i < tags && 132 + 12 * i + 12 <= quint32(p.size()); ++i)
      qToBigEndian<quint32>(0x7FFFFFF0, p.data() + 132 + 12 * i + 4);
  });
  const QByteArray cut = adobe.left(adobe.size() / 2);
  QByteArray noise(4096, '\0');
  for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919) >> 3);
  const QByteArray hugeCurve = edited([](QByteArray& p) {
    const quint32 tags = qFromBigEndian<quint32>(p.constData() + 128);
    for (quint32 i = 0; i < tags; ++i) {
      const char* e = p.constData() + 132 + 12 * i;
      if (std::memcmp(e, "rTRC", 4) != 0) continue;
      const quint32 at = qFromBigEndian<quint32>(e + 4);
      qToBigEndian<quint32>(0xFFFFFFF0, p.data() + at + 8);  // the curve's entry count
    }
  });
  const QImage untagged = [&] {
    writeFile(tmp.path(), QStringLiteral("u.jpg"), taggedJpeg(adobe).remove(2, adobe.size() + 18));
    return pictures::load(QStringLiteral("C:\\U.JPG")).image;
  }();
  const struct {
    const char* what;
    QByteArray profile;
  } bad[] = {{"huge tag count", hugeCount},
             {"lying offsets", lyingOffsets},
             {"cut in half", cut},
             {"noise", noise},
             {"a curve of 4 billion entries", hugeCurve}};
  for (const auto& b : bad) {
    QImage img = untagged;
    EXPECT_FALSE(colour::toSrgb(img, b.profile)) << b.what;
    EXPECT_EQ(img, untagged) << b.what;
  }
  // A chunk missing from a profile in three: no profile at all.
  QByteArray three = taggedJpeg(adobe, int(adobe.size() / 3 + 1));
  const int second = three.indexOf(QByteArray("ICC_PROFILE\0\x02", 13));
  ASSERT_GT(second, 0);
  three[second + 12] = char(1);  // now two first chunks
  writeFile(tmp.path(), QStringLiteral("t.jpg"), three);
  EXPECT_EQ(pictures::load(QStringLiteral("C:\\T.JPG")).image, untagged);
}

// A bitmap of version 5 or 4: the profile it embeds, or the primaries and curves of a calibrated
// header. 24 bits a pixel, rows bottom first.
QByteArray bitmapV5(const QImage& img, quint32 type, const QByteArray& profile, const double* ends = nullptr,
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

// The picture's pixels in a profile's space.
QImage inSpace(const QImage& img, const QByteArray& profile) {
  QImage out = img.convertToFormat(QImage::Format_RGB32);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE to = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGRA_8, to, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  for (int y = 0; y < out.height(); ++y)
    cmsDoTransform(t, out.scanLine(y), out.scanLine(y), cmsUInt32Number(out.width()));
  cmsDeleteTransform(t);
  cmsCloseProfile(to);
  cmsCloseProfile(srgb);
  return out;
}

TEST_F(ColourTest, BitmapsAreDrawnInTheColoursTheirHeadersDescribe) {
  constexpr quint32 kEmbedded = 0x4D424544, kCalibrated = 0, kSrgb = 0x73524742;
  const QByteArray adobe = profileFile("AdobeRGB1998.icc"), swapped = profileFile("SwappedRedAndGreen.icc");
  ASSERT_FALSE(adobe.isEmpty());
  ASSERT_FALSE(swapped.isEmpty());
  const QImage inAdobe = inSpace(original(), adobe);
  // Embedded.
  writeFile(tmp.path(), QStringLiteral("e.bmp"), bitmapV5(inAdobe, kEmbedded, adobe));
  EXPECT_LT(meanDeltaE(pictures::load(QStringLiteral("C:\\E.BMP")).image, original()), 1.0);
  // Calibrated: Adobe RGB's own ends and curve, written into the header.
  cmsHPROFILE a = cmsOpenProfileFromMem(adobe.constData(), cmsUInt32Number(adobe.size()));
  double ends[9];
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  for (int i = 0; i < 3; ++i) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(a, tags[i]));
    ASSERT_NE(xyz, nullptr);
    ends[3 * i] = xyz->X, ends[3 * i + 1] = xyz->Y, ends[3 * i + 2] = xyz->Z;
  }
  cmsCloseProfile(a);
  writeFile(tmp.path(), QStringLiteral("c.bmp"), bitmapV5(inAdobe, kCalibrated, {}, ends, 563.0 / 256));
  EXPECT_LT(meanDeltaE(pictures::load(QStringLiteral("C:\\C.BMP")).image, original()), 1.0);
  // A profile that swaps red and green: what is stored as red is shown green.
  QImage red(4, 2, QImage::Format_RGB32);
  red.fill(qRgb(255, 0, 0));
  writeFile(tmp.path(), QStringLiteral("s.bmp"), bitmapV5(red, kEmbedded, swapped));
  const QColor shown = pictures::load(QStringLiteral("C:\\S.BMP")).image.pixelColor(1, 1);
  EXPECT_LT(shown.red(), 40);
  EXPECT_GT(shown.green(), 200);
  // sRGB, and a calibrated header left all zero (as many writers leave it): as stored.
  for (const QByteArray& bytes : {bitmapV5(inAdobe, kSrgb, {}), bitmapV5(inAdobe, kCalibrated, {})}) {
    writeFile(tmp.path(), QStringLiteral("n.bmp"), bytes);
    EXPECT_EQ(pictures::load(QStringLiteral("C:\\N.BMP")).image.convertToFormat(QImage::Format_RGB32), inAdobe);
  }
  // An embedded profile said to lie past the file's end: as stored.
  QByteArray past = bitmapV5(inAdobe, kEmbedded, adobe);
  past.chop(10);
  writeFile(tmp.path(), QStringLiteral("p.bmp"), past);
  EXPECT_EQ(pictures::load(QStringLiteral("C:\\P.BMP")).image.convertToFormat(QImage::Format_RGB32), inAdobe);
}
