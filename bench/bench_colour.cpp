// How close to the sRGB original DaxRen draws photos that carry a colour profile: the same
// pictures in sRGB, Adobe RGB, Display P3 and ProPhoto with the profile embedded (JPEGs at three
// sizes, full size and as wall thumbnails), bitmaps of version 5 that embed Adobe RGB or ProPhoto,
// and the Adobe RGB photo a camera marks only in EXIF. Prints the mean colour difference
// (CIEDE2000) over them all, the largest one's, and the same pictures drawn without their
// profiles for scale. Run by bench/compare-colour.sh.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstdio>

#include "colour_pictures.h"
#include "pictures/picture.h"

using namespace daxren;
using namespace daxren::test::colours;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const struct {
    const char* name;
    QByteArray profile;
  } spaces[] = {{"sRGB", profileFile("sRGB.icc")},
                {"Adobe RGB", profileFile("AdobeRGB1998.icc")},
                {"Display P3", displayP3()},
                {"ProPhoto", profileFile("ProPhotoRGB.icc")}};
  for (const auto& s : spaces)
    if (s.profile.isEmpty()) {
      std::fprintf(stderr, "bench_colour: no %s profile (scripts/deps.sh installs colord-data)\n", s.name);
      return 1;
    }
  int n = 0;
  double sum = 0, worst = 0, rawSum = 0;
  QString worstName;
  // One picture drawn by DaxRen, full size or for a box, against its original; and without the
  // profile's colours (the stored numbers as they are) for scale.
  const auto measure = [&](const QString& name, const QByteArray& bytes, const QImage& stored, const QImage& want,
                           QSize box) {
    const QString path = dir.filePath(QStringLiteral("p%1").arg(n));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
    f.close();
    const QImage drawn = pictures::loadHostFile(path, box).image;
    const QImage expected = box.isValid() ? want.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : want;
    const QImage raw = box.isValid() ? stored.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : stored;
    if (drawn.size() != expected.size()) return false;
    const double d = meanDeltaE(drawn, expected);
    sum += d;
    rawSum += meanDeltaE(raw, expected);
    if (d > worst) worst = d, worstName = name;
    if (qEnvironmentVariableIsSet("BENCH_COLOUR_EACH")) std::printf("%.2f %s\n", d, qPrintable(name));
    ++n;
    return true;
  };
  for (const QSize size : {QSize(320, 240), QSize(640, 480), QSize(1024, 768)}) {
    const QImage want = original(size.width(), size.height());
    for (const auto& s : spaces) {
      const QImage stored = inSpace(want, s.profile);
      const QByteArray jpeg = taggedJpeg(s.profile, 65519, want);
      const QString name =
          QStringLiteral("%1 JPEG %2 x %3").arg(QLatin1String(s.name)).arg(size.width()).arg(size.height());
      if (!measure(name, jpeg, stored, want, {}) ||
          !measure(name + QStringLiteral(" (thumbnail)"), jpeg, stored, want, QSize(160, 120)))
        return std::fprintf(stderr, "bench_colour: %s was not drawn\n", qPrintable(name)), 1;
    }
    for (int i : {1, 3}) {
      const QImage stored = inSpace(want, spaces[i].profile);
      const QString name =
          QStringLiteral("%1 bitmap %2 x %3").arg(QLatin1String(spaces[i].name)).arg(size.width()).arg(size.height());
      if (!measure(name, bitmapV5(stored, 0x4D424544, spaces[i].profile), stored, want, {}))
        return std::fprintf(stderr, "bench_colour: %s was not drawn\n", qPrintable(name)), 1;
    }
    const QImage stored = inSpace(want, spaces[1].profile);
    QByteArray marked = taggedJpeg(spaces[1].profile, 65519, want);
    marked.remove(2, spaces[1].profile.size() + 18);
    marked = marked.left(2) + exifMarked("R03") + marked.mid(2);
    if (!measure(QStringLiteral("Adobe RGB by EXIF"), marked, stored, want, {})) return 1;
  }
  std::printf(
      "colour (profiles): mean dE2000 %.2f over %d pictures (largest %.2f: %s);"
      " drawn without their profiles %.2f\n",
      sum / n, n, worst, qPrintable(worstName), rawSum / n);
  return 0;
}
