// Photos drawn as their profiles describe them: the same picture in several colour spaces, each
// with its profile embedded, comes out as the sRGB original; damaged profiles change nothing.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "codecs/colour.h"
#include "colour_pictures.h"
#include "desktop/screenpicture.h"
#include "jpeg/jpegdecode.h"
#include "pictures/picture.h"
#include "sample_pictures.h"
#include "testutil.h"

#include <lcms2.h>

using namespace daxren;
using daxren::test::writeFile;
using namespace daxren::test::colours;

namespace {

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
  // A profile whose reading runs past its clock: as one that cannot be read.
  const double ends[9] = {0.6097, 0.3111, 0.0195, 0.2053, 0.6257, 0.0609, 0.1492, 0.0632, 0.7446};
  const double slow[3] = {2.0123, 2.0123, 2.0123}, fast[3] = {2.0456, 2.0456, 2.0456};
  colour::testing::setTransformClock(0);
  QImage late = untagged;
  EXPECT_FALSE(colour::toSrgb(late, colour::calibratedRgb(ends, slow)));
  EXPECT_EQ(late, untagged);
  colour::testing::setTransformClock(-1);
  EXPECT_TRUE(colour::toSrgb(late, colour::calibratedRgb(ends, fast)));
  // A chunk missing from a profile in three: no profile at all.
  QByteArray three = taggedJpeg(adobe, int(adobe.size() / 3 + 1));
  const int second = three.indexOf(QByteArray("ICC_PROFILE\0\x02", 13));
  ASSERT_GT(second, 0);
  three[second + 12] = char(1);  // now two first chunks
  writeFile(tmp.path(), QStringLiteral("t.jpg"), three);
  EXPECT_EQ(pictures::load(QStringLiteral("C:\\T.JPG")).image, untagged);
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

// A CMYK photo through its CMYK profile comes out as the original; without one it is drawn as
// before (the inks taken as they are), further from it.
TEST_F(ColourTest, ACmykPhotoIsDrawnThroughItsCmykProfile) {
  QFile f(QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "libgs-common's CMYK profile (scripts/deps.sh installs it)";
  const QByteArray cmyk = f.readAll();
  writeFile(tmp.path(), QStringLiteral("with.jpg"), cmykJpeg(original(), cmyk, true));
  writeFile(tmp.path(), QStringLiteral("without.jpg"), cmykJpeg(original(), cmyk, false));
  // What the inks can hold of the original: its colours there and back, as the profile maps them.
  QImage held = original();
  {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE ink = cmsOpenProfileFromMem(cmyk.constData(), cmsUInt32Number(cmyk.size()));
    cmsHTRANSFORM there = cmsCreateTransform(srgb, TYPE_BGRA_8, ink, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM back = cmsCreateTransform(ink, TYPE_CMYK_8, srgb, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<unsigned char> row(std::size_t(held.width()) * 4);
    for (int y = 0; y < held.height(); ++y) {
      cmsDoTransform(there, held.scanLine(y), row.data(), cmsUInt32Number(held.width()));
      cmsDoTransform(back, row.data(), held.scanLine(y), cmsUInt32Number(held.width()));
    }
    cmsDeleteTransform(there);
    cmsDeleteTransform(back);
    cmsCloseProfile(ink);
    cmsCloseProfile(srgb);
  }
  const double with = meanDeltaE(pictures::load(QStringLiteral("C:\\WITH.JPG")).image, held);
  const double without = meanDeltaE(pictures::load(QStringLiteral("C:\\WITHOUT.JPG")).image, held);
  EXPECT_LT(with, 1.0);
  EXPECT_GT(without, with + 1.0);
  const QImage thumb = pictures::loadForBox(QStringLiteral("C:\\WITH.JPG"), QSize(48, 32)).image;
  EXPECT_LT(meanDeltaE(thumb, held.scaled(48, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)), 1.5);
  EXPECT_EQ(qAlpha(pictures::load(QStringLiteral("C:\\WITH.JPG")).image.pixel(3, 3)), 255);
}

namespace {
// Every colour on a grid of steps of 5, and the same through Little CMS itself at its full
// precision, to sRGB or from it.
QImage everyColour() {
  QImage img(52 * 52, 52, QImage::Format_RGB32);
  for (int r = 0; r < 52; ++r)
    for (int g = 0; g < 52; ++g)
      for (int b = 0; b < 52; ++b) img.setPixel(r * 52 + g, b, qRgb(r * 5, g * 5, b * 5));
  return img;
}
QImage throughLcms(const QImage& img, const QByteArray& profile, bool toScreen) {
  QImage out = img;
  cmsHPROFILE p = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(toScreen ? srgb : p, TYPE_BGRA_8, toScreen ? p : srgb, TYPE_BGRA_8,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  for (int y = 0; y < out.height(); ++y)
    cmsDoTransform(t, out.scanLine(y), out.scanLine(y), cmsUInt32Number(out.width()));
  cmsDeleteTransform(t);
  cmsCloseProfile(p);
  cmsCloseProfile(srgb);
  return out;
}
// The largest difference of a channel between two pictures, but for the first eight levels,
// where a curve of a pure gamma makes a level a ten-thousandth of the light and the two may
// round Little CMS's own arithmetic apart by up to 3.
int largestStep(const QImage& a, const QImage& b) {
  int most = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (const auto& [u, v] : {std::pair{qRed(p), qRed(q)}, {qGreen(p), qGreen(q)}, {qBlue(p), qBlue(q)}})
        if (std::max(u, v) >= 8 || std::abs(u - v) > 3) most = std::max(most, std::abs(u - v));
    }
  return most;
}
}  // namespace

// Both ways, for matrix-and-curve profiles of every kind of curve (a gamma, sRGB's parametric
// one, tables), the colours come out as Little CMS makes them at its full precision, within a
// level.
TEST_F(ColourTest, EveryColourComesOutAsLittleCmsMakesItBothWays) {
  const struct {
    const char* name;
    QByteArray profile;
  } cases[] = {{"Adobe RGB", profileFile("AdobeRGB1998.icc")},
               {"ProPhoto", profileFile("ProPhotoRGB.icc")},
               {"Display P3", displayP3()},
               {"Wide Gamut", profileFile("WideGamutRGB.icc")},
               {"Swapped red and green", profileFile("SwappedRedAndGreen.icc")},
               {"Rec. 709", profileFile("Rec709.icc")}};
  const QImage grid = everyColour();
  for (const auto& c : cases) {
    ASSERT_FALSE(c.profile.isEmpty()) << c.name;
    QImage ours = grid;
    ASSERT_TRUE(colour::toSrgb(ours, c.profile)) << c.name;
    EXPECT_LE(largestStep(ours, throughLcms(grid, c.profile, false)), 1) << c.name;
    QImage shown = grid;
    ASSERT_TRUE(colour::toScreen(shown, c.profile)) << c.name;
    EXPECT_LE(largestStep(shown, throughLcms(grid, c.profile, true)), 1) << c.name << " to the screen";
    EXPECT_TRUE(colour::changesOnScreen(c.profile)) << c.name;
  }
  // An sRGB screen, none, or a damaged profile: nothing to do.
  QImage img = grid;
  EXPECT_FALSE(colour::toScreen(img, profileFile("sRGB.icc")));
  EXPECT_FALSE(colour::changesOnScreen(profileFile("sRGB.icc")));
  EXPECT_FALSE(colour::changesOnScreen(QByteArray()));
  EXPECT_FALSE(colour::changesOnScreen(profileFile("AdobeRGB1998.icc").left(200)));
  EXPECT_EQ(img, grid);
}

// The full picture's rows taken to sRGB while it decodes come out as the whole picture taken
// there afterwards; a decode that stops part way ends its helper and throws as before.
TEST_F(ColourTest, AFullPictureTakenToSrgbWhileItDecodesIsTheSameAsAfterwards) {
  const QByteArray adobe = profileFile("AdobeRGB1998.icc");
  const QImage big = original(1200, 900);
  const QByteArray file = taggedJpeg(adobe, 65519, big);
  const auto* d = reinterpret_cast<const uchar*>(file.constData());
  const jpeg::Budget budget = jpeg::Budget::forFile(file.size(), 1200 * 900, qint64(64) << 20);
  QImage after = jpeg::decodeFull(d, file.size(), budget);
  ASSERT_TRUE(colour::toSrgb(after, adobe));
  EXPECT_EQ(jpeg::decodeFull(d, file.size(), budget, adobe), after);
  jpeg::Budget small = budget;
  small.memoryBytes = 1 << 20;
  EXPECT_THROW(jpeg::decodeFull(d, file.size(), small, adobe), PictureError);
}

// A picture on a screen of its own profile: the parts painted come from tiles made once, the
// same pixels as the whole picture taken to the screen; a new picture or screen starts again.
TEST_F(ColourTest, APictureOnAScreenOfItsOwnProfileIsMadeATileAtATime) {
  const QByteArray screen = profileFile("AdobeRGB1998.icc");
  const QImage picture = original(700, 300);
  QImage whole = picture;
  ASSERT_TRUE(colour::toScreen(whole, screen));
  ScreenPicture shown;
  shown.set(picture, screen);
  ASSERT_TRUE(shown.active());
  const QRect part(250, 20, 200, 200);  // across two tiles
  EXPECT_EQ(shown.part(part), whole.copy(part));
  EXPECT_EQ(shown.tilesMade(), 2);
  EXPECT_EQ(shown.part(part.translated(-100, 0)), whole.copy(part.translated(-100, 0)));
  EXPECT_EQ(shown.tilesMade(), 2);  // the same tiles
  EXPECT_EQ(shown.part(part.translated(0, 60)), whole.copy(part.translated(0, 60)));
  EXPECT_EQ(shown.tilesMade(), 4);  // two more below
  EXPECT_EQ(shown.part(picture.rect()), whole);
  EXPECT_EQ(shown.tilesMade(), 6);
  // A picture with alpha keeps it.
  QImage clear = picture.convertToFormat(QImage::Format_ARGB32);
  clear.setPixel(5, 5, qRgba(10, 200, 30, 60));
  shown.set(clear, screen);
  EXPECT_EQ(shown.tilesMade(), 0);
  EXPECT_EQ(qAlpha(shown.part(QRect(0, 0, 10, 10)).pixel(5, 5)), 60);
  shown.set(clear, profileFile("sRGB.icc"));
  EXPECT_FALSE(shown.active());
  shown.set(clear, QByteArray());
  EXPECT_FALSE(shown.active());
}
