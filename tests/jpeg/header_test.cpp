// The one walk of a JPEG's markers up to its first scan: everything the picture service asks of
// the header, from bytes that stop where the picture's data starts.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <optional>

#include "jpeg/jpegsegments.h"
#include "sample_pictures.h"

using namespace daxren;
using namespace daxren::test::samples;

namespace {

std::optional<jpeg::Header> headerOf(const QByteArray& b, qsizetype size = -1) {
  return jpeg::readHeader(reinterpret_cast<const uchar*>(b.constData()), size < 0 ? b.size() : size);
}

QByteArray segment(uchar marker, const QByteArray& payload) {
  QByteArray s("\xFF", 1);
  const int len = int(payload.size()) + 2;
  s.append(char(marker)).append(char(len >> 8)).append(char(len & 0xFF)).append(payload);
  return s;
}

// A profile in APP2 chunks of `chunk` bytes right after the start marker; `skip` leaves one out.
QByteArray withProfile(const QByteArray& jpeg, const QByteArray& profile, int chunk, int skip = 0) {
  const int count = int((profile.size() + chunk - 1) / chunk);
  QByteArray app2;
  for (int i = 1; i <= count; ++i)
    if (i != skip)
      app2 +=
          segment(0xE2, QByteArray("ICC_PROFILE", 12) + char(i) + char(count) + profile.mid((i - 1) * chunk, chunk));
  return jpeg.left(2) + app2 + jpeg.mid(2);
}

// The start-of-frame's precision byte set to `bits` (only the header is read here).
QByteArray withPrecision(QByteArray jpeg, int bits) {
  const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
  if (sof < 0) return {};
  jpeg[sof + 4] = char(bits);
  return jpeg;
}

}  // namespace

TEST(JpegHeader, OneWalkTellsTheSizeTurnPrecisionKindExifAndProfile) {
  const QImage picture = filled(300, 200, QColor(200, 60, 40));
  const QByteArray plain = encode(picture, "JPEG", 90);
  QByteArray profile(2500, '\0');
  for (int i = 0; i < profile.size(); ++i) profile[i] = char(i * 7);
  // Comment segments that put what follows them past the first 64 KB.
  const QByteArray farComment = segment(0xFE, QByteArray(40000, 'c')) + segment(0xFE, QByteArray(40000, 'd'));

  struct Case {
    const char* name;
    QByteArray bytes;
    bool quarterTurn;
    int precision;
    bool progressive;
    bool exif;
    QByteArray icc;
  };
  const Case cases[] = {
      {"baseline", plain, false, 8, false, false, {}},
      {"progressive", progressive(picture), false, 8, true, false, {}},
      {"turned a quarter by its camera", withOrientation(plain, 6), true, 8, false, true, {}},
      {"turned upside down", withOrientation(plain, 3), false, 8, false, true, {}},
      {"EXIF past the first 64 KB: its turn still read, its block not handed on",
       plain.left(2) + farComment + withOrientation(plain, 8).mid(2),
       true,
       8,
       false,
       false,
       {}},
      {"twelve bits a sample", withPrecision(plain, 12), false, 12, false, false, {}},
      {"a profile in three chunks", withProfile(plain, profile, 1000), false, 8, false, false, profile},
      {"a profile with its second chunk missing", withProfile(plain, profile, 1000, 2), false, 8, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = headerOf(c.bytes);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->stored, QSize(300, 200));
    EXPECT_EQ(h->quarterTurn, c.quarterTurn);
    EXPECT_EQ(h->precision, c.precision);
    EXPECT_EQ(h->progressive, c.progressive);
    EXPECT_EQ(h->icc, c.icc);
    ASSERT_GT(h->scanAt, 0);
    EXPECT_LT(h->scanAt, c.bytes.size());
    EXPECT_EQ(h->exifLength > 0, c.exif);
    if (c.exif) {
      EXPECT_EQ(c.bytes.mid(h->exifAt, 6), QByteArray("Exif\0\0", 6));
      EXPECT_LE(h->exifAt + h->exifLength, 64 * 1024);
    }
  }
}

TEST(JpegHeader, TheWalkNeedsNoBytePastTheFirstScansHeader) {
  const QByteArray jpeg = withProfile(withOrientation(progressive(filled(120, 80, Qt::blue)), 6), "PROFILE", 4);
  const auto whole = headerOf(jpeg);
  ASSERT_TRUE(whole.has_value());
  const auto cut = headerOf(jpeg, whole->scanAt);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->stored, whole->stored);
  EXPECT_EQ(cut->quarterTurn, whole->quarterTurn);
  EXPECT_EQ(cut->progressive, whole->progressive);
  EXPECT_EQ(cut->scanAt, whole->scanAt);
  EXPECT_EQ(cut->exifAt, whole->exifAt);
  EXPECT_EQ(cut->exifLength, whole->exifLength);
  EXPECT_EQ(cut->icc, QByteArray("PROFILE"));

  // A byte short of the scan's header: the frame is known, the scan's start is not.
  const auto shortOne = headerOf(jpeg, whole->scanAt - 1);
  ASSERT_TRUE(shortOne.has_value());
  EXPECT_EQ(shortOne->stored, QSize(120, 80));
  EXPECT_EQ(shortOne->scanAt, -1);

  // No frame header before the data ends, or none at all: nothing.
  const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC2", 2));
  ASSERT_GT(sof, 0);
  EXPECT_FALSE(headerOf(jpeg, sof + 4).has_value());
  EXPECT_FALSE(headerOf(QByteArray("\xFF\xD8\xFF\xD9", 4)).has_value());
  EXPECT_FALSE(headerOf(QByteArray("not a jpeg at all")).has_value());
}
