// Makes the committed resources: the placeholder picture and the program icon.
//   make-resources OUTDIR
// writes OUTDIR/placeholder.bmp (140 x 127, 24-bit, grey, "Cannot Load Picture" on three
// centred lines) and OUTDIR/daxren.ico (48, 32, 16 px) with daxren-48/32/16.png beside it.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cstdio>

namespace {

// Draws on an opaque 24-bit image, so the saved bitmap has no alpha channel.
QImage placeholder() {
  QImage img(140, 127, QImage::Format_RGB888);
  img.fill(QColor(192, 192, 192));
  QPainter p(&img);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  QFont f(QStringLiteral("Liberation Sans"));
  f.setPixelSize(19);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::black);
  const QStringList lines = {QStringLiteral("Cannot"), QStringLiteral("Load"), QStringLiteral("Picture")};
  const int lineH = 26;
  // The three 26-pixel bands take 78 of the 127 rows; the 49 left over halve to 24, so the text
  // starts at row 24 and the spare odd row falls below it.
  const int top = (img.height() - lineH * int(lines.size())) / 2;
  for (int i = 0; i < lines.size(); ++i)
    p.drawText(QRect(0, top + i * lineH, img.width(), lineH), Qt::AlignCenter, lines[i]);
  return img;
}

// The icon: a framed picture (sky, sun, hills) with a magnifying lens, drawn at each size.
QImage icon(int s) {
  QImage img(s, s, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  // All coordinates below are in a 48-unit square. At 16 pixels the factor is 1/3, so the 2-unit
  // card outline becomes two thirds of a pixel, which antialiasing renders as a fainter line.
  p.scale(s / 48.0, s / 48.0);
  const QRectF card(3, 5, 36, 30);
  p.setPen(QPen(QColor(40, 40, 60), 2));
  p.setBrush(QColor(120, 180, 235));
  p.drawRoundedRect(card, 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 210, 60));
  p.drawEllipse(QPointF(29, 13), 4.5, 4.5);
  QPainterPath hills;
  hills.moveTo(4, 34);
  hills.lineTo(4, 26);
  hills.quadTo(14, 14, 24, 26);
  hills.quadTo(31, 20, 38, 26);
  hills.lineTo(38, 34);
  hills.closeSubpath();
  p.setBrush(QColor(60, 150, 70));
  p.drawPath(hills);
  // The handle goes down before the lens, so the ring drawn next covers its inner end.
  p.setPen(QPen(QColor(30, 30, 30), 5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(36, 36), QPointF(45, 45));
  p.setPen(QPen(QColor(30, 30, 30), 3));
  // Partly transparent, so the picture shows through the glass.
  p.setBrush(QColor(255, 255, 255, 110));
  p.drawEllipse(QPointF(30, 30), 9, 9);
  return img;
}

// A classic .ico: one 32-bit BGRA DIB with an AND mask per size, readable everywhere.
QByteArray icoFile(const QList<QImage>& images) {
  // Each image is taken as square, its width standing for both sides. The DIBs are built first
  // because the directory ahead of them must state their sizes and offsets.
  QByteArray out;
  auto u16 = [&](quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
  };
  auto u32 = [&](quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
  };
  QList<QByteArray> dibs;
  for (const QImage& im : images) {
    QByteArray dib;
    const int s = im.width();
    auto d16 = [&](quint16 v) {
      char b[2];
      qToLittleEndian(v, b);
      dib.append(b, 2);
    };
    auto d32 = [&](quint32 v) {
      char b[4];
      qToLittleEndian(v, b);
      dib.append(b, 4);
    };
    d32(40);
    d32(s);
    // An icon's DIB gives the height of colour rows and mask rows together, hence twice the side.
    d32(s * 2);
    d16(1);
    d16(32);
    d32(0);
    d32(0);
    d32(0);
    d32(0);
    d32(0);
    d32(0);
    // Rows are stored bottom-up, here and in the mask.
    for (int y = s - 1; y >= 0; --y)
      for (int x = 0; x < s; ++x) {
        const QRgb c = im.pixel(x, y);
        dib.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append(char(qAlpha(c)));
      }
    // One bit a pixel, padded to whole 4-byte units: 48 pixels need 6 bytes and take 8.
    const int maskRow = ((s + 31) / 32) * 4;
    for (int y = s - 1; y >= 0; --y) {
      QByteArray row(maskRow, 0);
      for (int x = 0; x < s; ++x)
        if (qAlpha(im.pixel(x, y)) == 0) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
      dib.append(row);
    }
    dibs.append(dib);
  }
  u16(0);
  u16(1);
  u16(quint16(images.size()));
  // The first DIB follows the 6-byte header and the 16-byte entries. With three images that is 54;
  // the 48-pixel DIB is 40 + 9216 + 384 = 9640 bytes, so the second starts at 9694.
  quint32 offset = 6 + 16 * quint32(images.size());
  for (int i = 0; i < images.size(); ++i) {
    const int s = images[i].width();
    // The size fields are single bytes, in which 0 means 256.
    out.append(char(s >= 256 ? 0 : s)).append(char(s >= 256 ? 0 : s)).append(char(0)).append(char(0));
    u16(1);
    u16(32);
    u32(quint32(dibs[i].size()));
    u32(offset);
    offset += quint32(dibs[i].size());
  }
  // Must keep the order of the directory entries, whose offsets assume it.
  for (const QByteArray& d : dibs) out.append(d);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede the application object, which picks its platform when constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-resources OUTDIR\n");
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  // The folder is not created here: if it is missing, saving fails and the program exits with 1.
  if (!placeholder().save(dir.filePath(QStringLiteral("placeholder.bmp")), "BMP")) return 1;
  QList<QImage> icons;
  for (int s : {48, 32, 16}) {
    icons.append(icon(s));
    if (!icons.last().save(dir.filePath(QStringLiteral("daxren-%1.png").arg(s)), "PNG")) return 1;
  }
  QFile ico(dir.filePath(QStringLiteral("daxren.ico")));
  if (!ico.open(QIODevice::WriteOnly) || ico.write(icoFile(icons)) < 0) return 1;
  return 0;
}
