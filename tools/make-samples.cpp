// make-samples [--pictures N] [--seed S] OUTDIR
// A reproducible folder tree of real pictures for the screenshot tour, journeys and trying
// DaxRen by hand: photo-like JPEGs of several sizes and shapes (some with a camera's preview,
// some progressive, one taken sideways with its orientation tag), BMPs, GIFs, icons, metafiles,
// and a few files that are not pictures.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <cstdio>

#include "pictures/picture.h"
#include "sample_pictures.h"
#include "wmf_writer.h"

namespace {

using namespace daxren::test;

bool save(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Sky, hills and a sun, in colours of the seed's choosing, with the picture's number.
QImage scene(int w, int h, int n, QRandomGenerator& rng) {
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const int hue = rng.bounded(360);
  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0, QColor::fromHsv(hue, 160, 250));
  sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 60, 255));
  p.fillRect(img.rect(), sky);
  QRadialGradient sun(w * 0.75, h * 0.25, h * 0.15);
  sun.setColorAt(0, QColor(255, 250, 210));
  sun.setColorAt(1, QColor(255, 200, 80, 0));
  p.setBrush(sun);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(w * 0.75, h * 0.25), h * 0.15, h * 0.15);
  for (int layer = 0; layer < 3; ++layer) {
    QPainterPath hills;
    hills.moveTo(0, h);
    const double base = h * (0.55 + 0.12 * layer);
    for (int x = 0; x <= w; x += std::max(1, w / 24)) hills.lineTo(x, base - rng.bounded(std::max(1, h / 6)));
    hills.lineTo(w, h);
    p.setBrush(QColor::fromHsv((hue + 120 + 20 * layer) % 360, 120 + 40 * layer, 160 - 40 * layer));
    p.drawPath(hills);
  }
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(std::max(8, h / 5));
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(img.rect().adjusted(w / 20, h / 20, 0, 0), Qt::AlignLeft | Qt::AlignTop, QString::number(n));
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  // Drawing only: no display needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);  // fonts for the numbers
  daxren::pictures::init();         // the icon comes from the resources
  int count = 150;
  quint32 seed = 7;
  QString out;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--pictures") && i + 1 < args.size())
      count = args[++i].toInt();
    else if (args[i] == QLatin1String("--seed") && i + 1 < args.size())
      seed = args[++i].toUInt();
    else if (!args[i].startsWith(QLatin1Char('-')) && out.isEmpty())
      out = args[i];
    else
      out.clear(), count = -1;
  }
  if (out.isEmpty() || count < 0) {
    std::fprintf(stderr, "usage: make-samples [--pictures N] [--seed S] OUTDIR\n");
    return 2;
  }
  QRandomGenerator rng(seed);
  const QDir dir(out);
  const QSize sizes[] = {{640, 480}, {800, 600}, {1024, 683}, {480, 640}, {1200, 400}, {320, 240}, {96, 64}};
  const char* folders[] = {"Holidays", "Holidays/Beach", "Garden", "Family/2019", "Family/2020"};
  int written = 0;
  for (int n = 1; n <= count; ++n) {
    const QString folder = QString::fromLatin1(folders[n % 5]);
    const QSize s = sizes[rng.bounded(int(std::size(sizes)))];
    const QImage img = scene(s.width(), s.height(), n, rng);
    QString name;
    QByteArray bytes;
    switch (n % 10) {
      case 3:
        name = QStringLiteral("drawing%1.bmp").arg(n);
        bytes = samples::encode(img.scaled(s / 2), "BMP");
        break;
      case 6:
        name = QStringLiteral("Anim%1.gif").arg(n);
        bytes = samples::gif(24 + n % 16, 18, {n % 4});
        break;
      case 8: {
        name = QStringLiteral("chart%1.wmf").arg(n);
        WmfWriter w;
        w.windowOrg(0, 0).windowExt(1600, 1000);
        w.pen(0, 20, Qt::black).select(0).brush(0, QColor::fromHsv(n * 37 % 360, 200, 230)).select(1);
        w.rectangle({100, 100, 1400, 800}).ellipse({300, 200, 600, 600});
        name.replace(QLatin1String(".wmf"), QLatin1String(".WMF"));
        bytes = w.placeable({0, 0, 1600, 1000}, 1000);
        break;
      }
      default:
        name = QStringLiteral("IMG_%1.JPG").arg(1000 + n);
        if (n % 10 == 1) {
          // As the web and editors store photos: progressive.
          bytes = samples::progressive(img, 85);
        } else if (n % 10 == 2 || n % 10 == 4) {
          // As a camera stores them: a preview of 160 pixels across in the EXIF block.
          const QImage preview = img.scaled(160, std::max(1, 160 * s.height() / s.width()), Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation);
          bytes = samples::withExifThumbnail(samples::encode(img, "JPEG", 85), samples::encode(preview, "JPEG", 80));
        } else {
          bytes = samples::encode(img, "JPEG", 85);
        }
    }
    if (!save(dir.filePath(folder + QLatin1Char('/') + name), bytes)) return 1;
    ++written;
  }
  // A photo taken sideways: stored wide, tagged to be turned upright.
  const QImage side = scene(800, 600, 0, rng);
  save(dir.filePath(QStringLiteral("Holidays/sideways.jpg")),
       samples::withOrientation(samples::encode(side, "JPEG", 85), 6));
  // A panorama wider and a tower taller than any screen, to drag about in the viewer.
  save(dir.filePath(QStringLiteral("Holidays/Beach/panorama.jpg")),
       samples::encode(scene(5000, 900, 500, rng), "JPEG", 85));
  save(dir.filePath(QStringLiteral("Holidays/Beach/tower.jpg")),
       samples::encode(scene(700, 2600, 700, rng), "JPEG", 85));
  // The program's icon, and files that only look like pictures.
  QFile ico(QStringLiteral(":/daxren/daxren.ico"));
  const bool icon =
      ico.open(QIODevice::ReadOnly) && save(dir.filePath(QStringLiteral("Garden/daxren.ico")), ico.readAll());
  save(dir.filePath(QStringLiteral("Garden/broken.jpg")), QByteArray("this is not a picture").repeated(20));
  const QByteArray cut = samples::encode(scene(640, 480, 99, rng), "JPEG", 85);
  save(dir.filePath(QStringLiteral("Garden/cut-off.jpg")), cut.left(cut.size() / 3));
  save(dir.filePath(QStringLiteral("Garden/notes.txt")), "not a picture type at all\n");
  // Counted as a search for every type counts them: the damaged files are picture files too
  // (the wall shows them as the placeholder), the text file is none.
  std::printf("%d picture files (2 of them damaged, shown as the placeholder) and 1 other file in %s\n",
              written + 3 + (icon ? 1 : 0) + 2, qPrintable(QDir(out).absolutePath()));
  return 0;
}
