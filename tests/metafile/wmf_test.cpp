// The metafile reader: natural sizes, rendered pixels at known places, every malformed file
// an error or a partial picture in good time, and the reader behind the picture service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "codecs/decodecontrol.h"
#include "codecs/workclock.h"
#include "metafile/wmfreader.h"
#include "pictures/picture.h"
#include "testutil.h"
#include "wmf_writer.h"

using namespace daxren;
using daxren::test::WmfWriter;
using P = daxren::test::WmfWriter::Params;

namespace {

QImage render(const QByteArray& file, QSize size = {}) {
  wmf::Reader r(file);
  EXPECT_TRUE(r.open()) << r.error().toStdString();
  return r.render(size);
}

// Close to a colour, allowing for anti-aliasing.
::testing::AssertionResult near(const QImage& img, int x, int y, QColor want, int tolerance = 40) {
  const QColor got = img.pixelColor(x, y);
  const int d = std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                std::abs(got.blue() - want.blue()) + std::abs(got.alpha() - want.alpha());
  if (d <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at " << x << "," << y << " got " << got.name(QColor::HexArgb).toStdString()
                                       << " want " << want.name(QColor::HexArgb).toStdString();
}

// A 1000 x 1000 unit card at 1000 units per inch: 96 x 96 pixels at its natural size.
WmfWriter card() {
  WmfWriter w;
  w.windowOrg(0, 0).windowExt(1000, 1000);
  return w;
}

}  // namespace

TEST(Wmf, NaturalSizeComesFromThePlaceableBox) {
  struct Case {
    QRect box;
    int inch;
    int w, h;
  };
  for (const Case& c : {Case{{0, 0, 2000, 1500}, 1000, 5080, 3810}, Case{{100, 200, 4320, 2880}, 1440, 7620, 5080},
                        Case{{-500, -500, 1000, 1000}, 2540, 1000, 1000}}) {
    wmf::Reader r(card().placeable(c.box, c.inch));
    ASSERT_TRUE(r.open());
    EXPECT_EQ(r.info().himetricWidth, c.w);
    EXPECT_EQ(r.info().himetricHeight, c.h);
  }
  // Without a placeable header: the first window extent at 1440 units per inch.
  wmf::Reader std1(card().standard());
  ASSERT_TRUE(std1.open());
  EXPECT_EQ(std1.info().himetricWidth, 1764);  // 1000 * 2540 / 1440
  // No window at all: the bounds of what is drawn.
  WmfWriter drawn;
  drawn.rectangle({100, 100, 1441, 721});
  wmf::Reader std2(drawn.standard());
  ASSERT_TRUE(std2.open());
  EXPECT_EQ(std2.info().himetricWidth, 2540);
  EXPECT_EQ(std2.info().himetricHeight, 1270);
}

TEST(Wmf, ShapesAreFilledAndStrokedWhereTheyAre) {
  WmfWriter w = card();
  w.pen(5, 0, Qt::black).brush(0, Qt::red).select(0).select(1);
  w.ellipse({100, 100, 400, 400});   // a red disc, no outline
  w.pen(0, 40, Qt::blue).select(2);  // a thick blue pen
  w.brush(0, Qt::green).select(3);
  w.rectangle({600, 100, 300, 300});                // green, blue edge
  w.polygon({{100, 900}, {500, 900}, {300, 600}});  // green triangle
  w.moveTo(600, 600).lineTo(950, 950);              // blue diagonal
  const QImage img = render(w.placeable({0, 0, 1000, 1000}, 1000), QSize(200, 200));
  EXPECT_TRUE(near(img, 50, 50, Qt::red));          // inside the filled ellipse
  EXPECT_TRUE(near(img, 22, 22, Qt::transparent));  // outside its curve, in its box
  EXPECT_TRUE(near(img, 150, 50, Qt::green));       // inside the rectangle
  EXPECT_TRUE(near(img, 120, 50, Qt::blue));        // on its left edge
  EXPECT_TRUE(near(img, 60, 170, Qt::green));       // inside the triangle
  EXPECT_TRUE(near(img, 155, 155, Qt::blue));       // on the line
  EXPECT_TRUE(near(img, 195, 5, Qt::transparent));  // nothing drawn there
}

TEST(Wmf, HatchedBrushesDrawLinesOverTheBackgroundMode) {
  WmfWriter w = card();
  w.pen(5, 0, Qt::black).select(0).brush(2, Qt::black, 0).select(1);              // horizontal hatch
  w.bkMode(1).rectangle({0, 0, 1000, 500});                                       // transparent gaps
  w.rec(0x0201, P().color(Qt::yellow)).bkMode(2).rectangle({0, 500, 1000, 500});  // yellow gaps
  const QImage img = render(w.placeable({0, 0, 1000, 1000}, 1000), QSize(160, 160));
  int lines = 0, gaps = 0, yellow = 0;
  for (int y = 0; y < 80; ++y) {
    const QColor c = img.pixelColor(40, y);
    lines += c.alpha() > 200 && c.red() < 60;
    gaps += c.alpha() == 0;
  }
  for (int y = 80; y < 160; ++y) yellow += near(img, 40, y, Qt::yellow, 60) ? 1 : 0;
  EXPECT_GE(lines, 8);  // a line every 8 pixels
  EXPECT_GE(gaps, 50);
  EXPECT_GE(yellow, 50);
}

TEST(Wmf, TextIsDrawnInItsColour) {
  WmfWriter w = card();
  w.font(-200, 700, "Arial").select(0).textColor(Qt::blue).bkMode(1);
  w.textOut(50, 100, "HHHH");
  const QImage img = render(w.placeable({0, 0, 1000, 1000}, 1000), QSize(200, 200));
  int blue = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) blue += near(img, x, y, Qt::blue, 30) ? 1 : 0;
  EXPECT_GT(blue, 300);
  int outside = 0;
  for (int y = 120; y < 200; ++y) outside += img.pixelColor(50, y).alpha() != 0;
  EXPECT_EQ(outside, 0);
}

TEST(Wmf, BitmapsOfEveryDepthShowTheirFourColours) {
  const QList<QColor> four = {Qt::red, Qt::green, Qt::blue, Qt::white};
  // A 2 x 2 bitmap: red top left, green top right, blue bottom left, white bottom right.
  auto index = [](int x, int y) { return quint32(y * 2 + x); };
  auto rgb = [&](int x, int y) { return quint32(four[int(index(x, y))].rgb() & 0xFFFFFF); };
  struct Case {
    const char* what;
    QByteArray dib;
  };
  const QList<QColor> mono = {Qt::black, Qt::white};
  const Case cases[] = {
      {"4 bit", test::dib(2, 2, 4, four, index)},
      {"8 bit", test::dib(2, 2, 8, four, index)},
      {"24 bit", test::dib(2, 2, 24, {}, rgb)},
      {"32 bit", test::dib(2, 2, 32, {}, rgb)},
      // RLE8 bottom-up: row 0 (bottom) blue, white; row 1 red, green.
      {"RLE8", test::dib(2, 2, 8, four, index, 1, QByteArray("\x01\x02\x01\x03\x00\x00\x01\x00\x01\x01\x00\x01", 12))},
      {"RLE4", test::dib(2, 2, 4, four, index, 2, QByteArray("\x02\x23\x00\x00\x02\x01\x00\x01", 8))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WmfWriter w = card();
    w.stretchDib({0, 0, 1000, 1000}, c.dib, 2, 2);
    const QImage img = render(w.placeable({0, 0, 1000, 1000}, 1000), QSize(100, 100));
    EXPECT_TRUE(near(img, 25, 25, Qt::red));
    EXPECT_TRUE(near(img, 75, 25, Qt::green));
    EXPECT_TRUE(near(img, 25, 75, Qt::blue));
    EXPECT_TRUE(near(img, 75, 75, Qt::white));
  }
  // 1 bit: a black and white checker.
  WmfWriter w = card();
  w.stretchDib({0, 0, 1000, 1000}, test::dib(2, 2, 1, mono, [](int x, int y) { return quint32((x + y) % 2); }), 2, 2);
  const QImage img = render(w.placeable({0, 0, 1000, 1000}, 1000), QSize(100, 100));
  EXPECT_TRUE(near(img, 25, 25, Qt::black));
  EXPECT_TRUE(near(img, 75, 25, Qt::white));
}

TEST(Wmf, BitmapsOfTheMetafilesOwnKindsShowTheirExactColours) {
  // What only a metafile's bitmaps have: palettes of indices into the palette it selected
  // (DIB_PAL_COLORS), 16-bit and bit-field colours spread over the whole range (a 5-bit 31 is
  // 255), and the device-dependent bitmaps of the old records, in block transfers and brushes.
  // Each is a 2 x 2 bitmap: top left, top right, bottom left, bottom right.
  using Four = std::array<QRgb, 4>;
  const Four rgbw = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
  // A BITMAPINFOHEADER (or the 12-byte core header), its palette or masks, and rows bottom-up.
  auto dib = [](int headerSize, int bpp, int compression, int colours, const QByteArray& table,
                const std::array<quint32, 4>& px) {
    P p;
    if (headerSize == 12)
      p.dw(12).w(2).w(2).w(1).w(bpp);
    else
      p.dw(40).dw(2).dw(2).w(1).w(bpp).dw(quint32(compression)).dw(0).dw(0).dw(0).dw(quint32(colours)).dw(0);
    p.bytes.append(table);
    for (int y : {1, 0}) {  // bottom row first
      QByteArray row(4, '\0');
      for (int x = 0; x < 2; ++x) {
        const quint32 v = px[std::size_t(y * 2 + x)];
        if (bpp == 4) row[0] = char(row[0] | (x ? v : v << 4));
        if (bpp == 8) row[x] = char(v);
        if (bpp == 16) qToLittleEndian<quint16>(quint16(v), row.data() + 2 * x);
      }
      p.bytes.append(row);
    }
    return p.bytes;
  };
  auto words = [](std::initializer_list<int> ws) {
    P p;
    for (int v : ws) p.w(v);
    return p.bytes;
  };
  // A Bitmap16: its fields, then rows from the top, each rowBytes long.
  auto bitmap16 = [](int bpp, int rowBytes, const QByteArray& rows) {
    P p;
    p.w(0).w(2).w(2).w(rowBytes);
    p.bytes.append(char(1)).append(char(bpp));
    return p.raw(rows).bytes;
  };
  // A palette of six entries, selected: the index bitmaps below point at its last four.
  auto withPalette = [](WmfWriter& w) {
    P p;
    p.w(0x300).w(6);
    for (QColor c : {Qt::black, Qt::black, Qt::white, Qt::blue, Qt::green, Qt::red}) p.color(c);
    w.rec(0x00F7, p).select(0);
  };
  auto stretchDib = [](WmfWriter& w, int usage, const QByteArray& bits) {
    w.rec(0x0F43, P().dw(0x00CC0020).w(usage).w(2).w(2).w(0).w(0).w(1000).w(1000).w(0).w(0).raw(bits));
  };
  auto stretchBlt = [](WmfWriter& w, const QByteArray& bitmap) {
    w.rec(0x0B23, P().dw(0x00CC0020).w(2).w(2).w(0).w(0).w(1000).w(1000).w(0).w(0).raw(bitmap));
  };
  struct Case {
    const char* what;
    std::function<void(WmfWriter&)> draw;
    Four want;
    bool pattern = false;  // a brush tiling the picture pixel by pixel, not one stretched bitmap
  };
  const Case cases[] = {
      {"palette indices into the selected palette",
       [&](WmfWriter& w) {
         withPalette(w);
         stretchDib(w, 1, dib(40, 8, 0, 4, words({5, 4, 3, 2}), {0, 1, 2, 3}));
       },
       rgbw},
      {"palette indices without a palette: the grey of each index",
       [&](WmfWriter& w) {
         stretchDib(w, 1, dib(40, 8, 0, 4, words({0x10, 0x80, 0x1FF, 0x40}), {0, 1, 2, 3}));
       },
       {qRgb(0x10, 0x10, 0x10), qRgb(0x80, 0x80, 0x80), qRgb(0xFF, 0xFF, 0xFF), qRgb(0x40, 0x40, 0x40)}},
      {"16 bits, 5-5-5",
       [&](WmfWriter& w) {
         stretchDib(w, 0, dib(40, 16, 0, 0, {}, {0x7C00, 0x03E0, 0x001F, 0x7FFF}));
       },
       rgbw},
      {"16-bit fields, 5-6-5",
       [&](WmfWriter& w) {
         P masks;
         masks.dw(0xF800).dw(0x07E0).dw(0x001F);
         stretchDib(w, 0, dib(40, 16, 3, 0, masks.bytes, {0xF800, 0x07E0, 0x001F, 0xFFFF}));
       },
       rgbw},
      {"the oldest header, 3 bytes a palette entry",
       [&](WmfWriter& w) {
         QByteArray table;
         for (QRgb c : rgbw) table.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
         table.append(QByteArray(12 * 3, '\0'));
         stretchDib(w, 0, dib(12, 4, 0, 0, table, {0, 1, 2, 3}));
       },
       rgbw},
      {"Bitmap16 of 24 bits",
       [&](WmfWriter& w) {
         stretchBlt(w, bitmap16(24, 6, QByteArray("\x00\x00\xFF\x00\xFF\x00\xFF\x00\x00\xFF\xFF\xFF", 12)));
       },
       rgbw},
      {"Bitmap16 of 1 bit",
       [&](WmfWriter& w) { stretchBlt(w, bitmap16(1, 2, QByteArray("\x40\x00\x80\x00", 4))); },
       {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(255, 255, 255), qRgb(0, 0, 0)}},
      {"Bitmap16 of 8 bits in a pattern brush",
       [&](WmfWriter& w) {
         w.rec(0x01F9, P().raw(bitmap16(8, 2, QByteArray("\x10\x80\xFF\x40", 4)))).select(0);
         w.rectangle({0, 0, 1000, 1000});
       },
       {qRgb(0x10, 0x10, 0x10), qRgb(0x80, 0x80, 0x80), qRgb(0xFF, 0xFF, 0xFF), qRgb(0x40, 0x40, 0x40)},
       true},
      {"palette indices in a DIB pattern brush",
       [&](WmfWriter& w) {
         withPalette(w);
         w.rec(0x0142, P().w(5).w(1).raw(dib(40, 8, 0, 4, words({5, 4, 3, 2}), {0, 1, 2, 3}))).select(1);
         w.pen(5, 0, Qt::black).select(2).rectangle({0, 0, 1000, 1000});
       },
       rgbw, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WmfWriter w = card();
    c.draw(w);
    const QImage img = render(w.placeable({0, 0, 1000, 1000}, 1000), QSize(100, 100));
    const QPoint at[] = {{25, 25}, {75, 25}, {25, 75}, {75, 75}};
    const QPoint tile[] = {{40, 40}, {41, 40}, {40, 41}, {41, 41}};
    for (std::size_t i = 0; i < 4; ++i) {
      const QPoint p = c.pattern ? tile[i] : at[i];
      EXPECT_TRUE(near(img, p.x(), p.y(), QColor(c.want[i]), 0)) << "pixel " << i;
    }
  }
}

TEST(Wmf, AWindowWhoseYAxisRunsUpwardsDrawsUpsideDown) {
  WmfWriter w;
  w.windowOrg(0, 1000).windowExt(1000, -1000);
  w.pen(5, 0, Qt::black).select(0).brush(0, Qt::red).select(1);
  w.rectangle({0, 0, 1000, 300});  // the bottom of a y-up window
  const QImage img = render(w.placeable({0, 0, 1000, 1000}, 1000), QSize(100, 100));
  EXPECT_TRUE(near(img, 50, 90, Qt::red));
  EXPECT_TRUE(near(img, 50, 10, Qt::transparent));
}

TEST(Wmf, MalformedFilesEndAsAnErrorOrAPartialPictureInGoodTime) {
  const QByteArray good = [] {
    WmfWriter w = card();
    w.pen(0, 10, Qt::black).brush(0, Qt::red).select(0).select(1).rectangle({0, 0, 500, 500});
    w.ellipse({600, 600, 300, 300});
    return w.placeable({0, 0, 1000, 1000}, 1000);
  }();
  auto with = [](const std::function<void(WmfWriter&)>& f, QRect box = {0, 0, 1000, 1000}, int inch = 1000) {
    WmfWriter w = card();
    w.brush(0, Qt::red).select(0).rectangle({0, 0, 500, 500});  // something drawn first
    f(w);
    return w.placeable(box, inch);
  };
  struct Case {
    const char* what;
    QByteArray file;
    bool opens;
    bool keepsRed = true;  // the red square drawn before the fault is still there
  };
  QByteArray saveDcs;
  {
    WmfWriter w = card();
    for (int i = 0; i < 10000; ++i) w.rec(0x001E);
    w.rec(0x0127, P().w(-10000)).brush(0, Qt::red).select(0).rectangle({0, 0, 500, 500});
    saveDcs = w.placeable({0, 0, 1000, 1000}, 1000);
  }
  const Case cases[] = {
      {"truncated in the placeable header", good.left(10), false},
      {"truncated in the standard header", good.left(30), false},
      {"truncated in the body", good.left(good.size() - 9), true},
      {"record size 0", with([](WmfWriter& w) { w.rec(0x041B, P().w(1).w(1).w(0).w(0), 0); }), true},
      {"record size 2", with([](WmfWriter& w) { w.rec(0x041B, P().w(1).w(1).w(0).w(0), 2); }), true},
      {"record size past the end", with([](WmfWriter& w) { w.rec(0x041B, P().w(1).w(1).w(0).w(0), 0x7FFFFFF0); }),
       true},
      {"units per inch 0", with([](WmfWriter&) {}, {0, 0, 1000, 1000}, 0), false},
      {"empty box", with([](WmfWriter&) {}, {0, 0, 0, 1000}), false},
      {"negative box", with([](WmfWriter&) {}, {1000, 1000, -500, -500}), false},
      {"box over 10 m", with([](WmfWriter&) {}, {0, 0, 32000, 32000}, 1), false},
      {"polygon count past the record", with([](WmfWriter& w) {
         w.polygon({{0, 0}, {10, 10}}, 30000);
       }),
       true},
      {"text length past the record", with([](WmfWriter& w) { w.textOut(0, 0, "abc", 20000); }), true},
      {"object index out of range", with([](WmfWriter& w) {
         w.select(999).remove(40000).rectangle({0, 0, 9, 9});
       }),
       true},
      {"SaveDC depth 10,000", saveDcs, true},
      {"window extent 0", with([](WmfWriter& w) {
         w.windowExt(0, 0).rectangle({0, 0, 9, 9});
       }),
       true},
      {"huge pen and font", with([](WmfWriter& w) {
         w.pen(0, 32000, Qt::blue).select(1).font(-32000, 400, "Arial").select(2).textOut(0, 0, "W").lineTo(999, 999);
       }),
       true, false},
      {"bitmap claiming 60000 x 60000", with([](WmfWriter& w) {
         QByteArray d = test::dib(1, 1, 24, {}, [](int, int) { return 0u; });
         qToLittleEndian<qint32>(60000, d.data() + 4);
         qToLittleEndian<qint32>(60000, d.data() + 8);
         w.stretchDib({0, 0, 100, 100}, d, 60000, 60000);
       }),
       true},
      {"many distinct font names", with([](WmfWriter& w) {
         for (int i = 0; i < 200; ++i)
           w.font(-100, 400, QByteArray("Face") + QByteArray::number(i)).select(1).textOut(0, 0, "x");
       }),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QElapsedTimer t;
    t.start();
    wmf::Reader r(c.file);
    const bool opened = r.open();
    EXPECT_EQ(opened, c.opens) << r.error().toStdString();
    if (opened) {
      const QImage img = r.render(QSize(100, 100));
      ASSERT_FALSE(img.isNull());
      if (c.keepsRed) {
        EXPECT_TRUE(near(img, 10, 10, Qt::red));
      }
    } else {
      EXPECT_FALSE(r.error().isEmpty());
    }
    EXPECT_LT(t.elapsed(), 1000);
  }
}

TEST(Wmf, ThePictureServiceReadsMetafilesLikeAnyOtherPicture) {
  QTemporaryDir tmp;
  fs::DriveMap map;
  map.add('C', tmp.path());
  test::DriveMapScope scope(map);
  WmfWriter w = card();
  w.brush(0, Qt::red).select(0).rectangle({0, 0, 1000, 1000});
  test::writeFile(tmp.path(), "clip.wmf", w.placeable({0, 0, 2000, 1000}, 1000));
  test::writeFile(tmp.path(), "lies.jpg", w.placeable({0, 0, 2000, 1000}, 1000));
  test::writeFile(tmp.path(), "bad.wmf", card().placeable({0, 0, 1000, 1000}, 0));
  const Picture full = pictures::load("C:\\CLIP.WMF");
  EXPECT_EQ(full.format, "wmf");
  EXPECT_EQ(full.Width, 5080);
  EXPECT_EQ(full.Height, 2540);
  EXPECT_EQ(full.image.size(), QSize(192, 96));
  const Picture thumb = pictures::loadForBox("C:\\CLIP.WMF", QSize(400, 100));
  EXPECT_EQ(thumb.image.size(), QSize(400, 200));  // a drawing is drawn at the size shown
  EXPECT_EQ(thumb.Width, 5080);
  EXPECT_EQ(pictures::load("C:\\LIES.JPG").format, "wmf");
  try {
    pictures::load("C:\\BAD.WMF");
    ADD_FAILURE() << "no error";
  } catch (const PictureError& e) {
    EXPECT_TRUE(e.reason().contains("units per inch")) << e.what();
  }
}

TEST(Wmf, AHugeRunOfCrossingLinesStopsAtThePlaybackLimitAtViewerSize) {
  // 200,000 LineTo records, each segment crossing the whole picture: drawn as one polyline
  // this took minutes at 2048 x 1536 in a single painter call, past any clock check.
  WmfWriter w;
  w.windowOrg(0, 0).windowExt(10000, 10000).pen(0, 40, Qt::black).select(0).moveTo(0, 0);
  for (int i = 0; i < 200000; ++i) w.lineTo((i * 37) % 10000, (i * 91) % 10000);
  wmf::Limits limits;
  limits.maxMillis = 500;
  wmf::Reader r(w.placeable({0, 0, 10000, 10000}, 1440), limits);
  ASSERT_TRUE(r.open());
  QElapsedTimer t;
  t.start();
  const QImage img = r.render(QSize(2048, 1536));
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_FALSE(img.isNull());  // what was drawn before the limit is kept
  int inked = 0;
  for (int x = 0; x < img.width(); x += 7) inked += qAlpha(img.pixel(x, 768)) > 0;
  EXPECT_GT(inked, 0);
}

namespace {

// Whether any pixel of a row has ink.
bool rowInked(const QImage& img, int y) {
  for (int x = 0; x < img.width(); ++x)
    if (qAlpha(img.pixel(x, y)) > 0) return true;
  return false;
}

// A sound 8-bit run-length pattern brush of side x side pixels, rows striped red and blue.
WmfWriter::Params stripedBrush(int side) {
  return test::rlePatternBrush(side, side, {Qt::red, Qt::blue}, test::stripedRle(side, side));
}

}  // namespace

TEST(WmfHostile, EachMetafileEndsAsExpectedWithinTheBudget) {
  enum Outcome { Rendered, StoppedForTime };
  struct Case {
    const char* name;
    QSize size;  // empty: the natural size
    Outcome outcome;
    std::int64_t maxPeak;  // the most the playback may have held
    std::int64_t minPeak;  // and the least (the budget filled to the brim)
    int maxMillis = 3000;
  };
  const std::int64_t budget = wmf::Limits{}.maxHeldBytes;
  const std::int64_t brush = 2048LL * 2048 * 4 + 8192;  // its pixels, and the decoder's margin
  const Case cases[] = {
      // The brush's bitmap is refused at once: nothing of its size is ever held.
      {"wmf-rle-brush-8192", {192, 155}, Rendered, 1 << 20, 0},
      {"wmf-rle-brush-8192", {}, Rendered, 1 << 20, 0},
      {"wmf-rle-brush-8192-x2", {192, 155}, Rendered, 1 << 20, 0},
      {"wmf-rle-brush-8192-x2", {}, Rendered, 1 << 20, 0},
      // As many brushes as the budget holds are made, the rest refused.
      {"wmf-many-brushes", {192, 155}, Rendered, budget, budget - brush},
      {"wmf-many-brushes", {}, Rendered, budget, budget - brush},
      {"wmf-heavy-record", {192, 155}, Rendered, 1 << 20, 0},
      // At its natural size the one record draws longer than a small clock allows: it is cut
      // short within the record (see ARecordThatDrawsMuchIsCutShortByTheClock).
      {"wmf-heavy-record", {}, StoppedForTime, 1 << 20, 0, 50},
  };
  std::map<QString, QByteArray> files;
  for (auto& [name, bytes] : test::hostileMetafiles()) files[name] = bytes;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.size.isEmpty() ? " natural size" : " thumbnail"));
    ASSERT_TRUE(files.count(QString::fromLatin1(c.name)));
    wmf::Limits limits;
    limits.maxMillis = c.maxMillis;
    wmf::Reader r(files[QString::fromLatin1(c.name)], limits);
    ASSERT_TRUE(r.open()) << r.error().toStdString();
    const QImage img = r.render(c.size);
    ASSERT_FALSE(img.isNull());
    if (c.outcome == Rendered) {
      EXPECT_FALSE(r.stoppedEarly()) << r.stopReason().toStdString();
    } else {
      EXPECT_TRUE(r.stoppedEarly());
      EXPECT_EQ(r.stopReason(), QStringLiteral("playback took too long"));
    }
    EXPECT_LE(r.peakHeldBytes(), c.maxPeak);
    EXPECT_GE(r.peakHeldBytes(), c.minPeak);
  }
}

TEST(WmfHostile, ManyBrushesStayWithinASmallerBudgetAndTheFirstIsUsed) {
  const QByteArray file = [] {
    for (auto& [name, bytes] : test::hostileMetafiles())
      if (name == QLatin1String("wmf-many-brushes")) return bytes;
    return QByteArray();
  }();
  wmf::Limits limits;
  limits.maxHeldBytes = 40 << 20;  // two brushes of 16 MB and the table
  wmf::Reader r(file, limits);
  ASSERT_TRUE(r.open());
  const QImage img = r.render(QSize(100, 100));
  EXPECT_FALSE(r.stoppedEarly());
  EXPECT_LE(r.peakHeldBytes(), limits.maxHeldBytes);
  EXPECT_GT(r.peakHeldBytes(), 32 << 20);
  // The first brush was made: its red and blue stripes fill the rectangle, not a grey stand-in.
  const QColor c = img.pixelColor(50, 50);
  EXPECT_TRUE(c.red() > 200 || c.blue() > 200) << c.name().toStdString();
  EXPECT_LT(c.green(), 60);
}

TEST(Wmf, AnObjectIsChargedUntilItsLastHolderLetsGo) {
  wmf::Limits limits;
  limits.maxHeldBytes = 40 << 20;  // two 16 MB patterns fit, three do not
  const QColor grey(Qt::gray);
  // Made, used and deleted ten times over: each deletion gives its bytes back.
  {
    WmfWriter w = card();
    for (int i = 0; i < 10; ++i)
      w.rec(0x0142, stripedBrush(2048)).select(0).rectangle({0, 0, 1000, 1000 - 90 * i}).remove(0);
    wmf::Reader r(w.placeable({0, 0, 1000, 1000}, 1000), limits);
    ASSERT_TRUE(r.open());
    const QImage img = r.render(QSize(100, 100));
    EXPECT_LE(r.peakHeldBytes(), limits.maxHeldBytes);
    const QColor c = img.pixelColor(50, 5);  // within the last rectangle
    EXPECT_TRUE(c.red() > 200 || c.blue() > 200) << c.name().toStdString();
  }
  // Deleted from the table but kept by saved states: still charged, so the third is refused
  // and its rectangle is painted with the grey stand-in.
  {
    WmfWriter w = card();
    for (int i = 0; i < 3; ++i)
      w.rec(0x0142, stripedBrush(2048)).select(0).rec(0x001E).rectangle({0, 300 * i, 1000, 300}).remove(0);
    wmf::Reader r(w.placeable({0, 0, 1000, 1000}, 1000), limits);
    ASSERT_TRUE(r.open());
    const QImage img = r.render(QSize(100, 100));
    EXPECT_LE(r.peakHeldBytes(), limits.maxHeldBytes);
    const QColor first = img.pixelColor(50, 15), third = img.pixelColor(50, 75);
    EXPECT_TRUE(first.red() > 200 || first.blue() > 200) << first.name().toStdString();
    EXPECT_TRUE(near(img, 50, 75, grey, 30)) << third.name().toStdString();
  }
}

TEST(Wmf, EmbeddedBitmapsHoldOnlyThePixelsTheirBytesCan) {
  const QList<QColor> two = {Qt::red, Qt::green};
  const QByteArray end("\x00\x01", 2);  // run-length data that ends at once
  QByteArray cut = test::dib(2, 2, 24, {}, [](int, int) { return 0xFF0000u; });
  cut.chop(8);  // the last row's 6 bytes and padding
  struct Case {
    const char* what;
    QByteArray dib;
    int w, h;
    bool drawn;
  };
  const Case cases[] = {
      {"all rows", test::dib(2, 2, 24, {}, [](int, int) { return 0xFF0000u; }), 2, 2, true},
      {"a row short", cut, 2, 2, false},
      // Two bytes of run-length data may declare 256 pixels, not one more.
      {"RLE8 256 pixels from 2 bytes", test::dib(256, 1, 8, two, {}, 1, end), 256, 1, true},
      {"RLE8 257 pixels from 2 bytes", test::dib(257, 1, 8, two, {}, 1, end), 257, 1, false},
      {"RLE4 8192 x 8192 from 2 bytes", test::dib(8192, 8192, 4, two, {}, 2, end), 8192, 8192, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WmfWriter w = card();
    w.stretchDib({0, 0, 1000, 1000}, c.dib, c.w, c.h);
    wmf::Reader r(w.placeable({0, 0, 1000, 1000}, 1000));
    ASSERT_TRUE(r.open());
    const QImage img = r.render(QSize(100, 100));
    EXPECT_EQ(qAlpha(img.pixel(50, 10)) == 255, c.drawn);
    EXPECT_EQ(qAlpha(img.pixel(50, 90)) == 255, c.drawn);
    EXPECT_LT(r.peakHeldBytes(), 1 << 20);
  }
}

TEST(Wmf, ThePlaybackClockIsReadAfterEveryRecord) {
  // Eight records that each decode a pattern of a million pixels (some milliseconds, with no
  // drawing of their own to look at the clock), then a red rectangle: a clock of a millisecond
  // stops playback after the first, long before the rectangle.
  WmfWriter w = card();
  for (int i = 0; i < 8; ++i) w.rec(0x0142, stripedBrush(1024));
  w.brush(0, Qt::red).select(8).rectangle({0, 0, 1000, 1000});
  wmf::Limits limits;
  limits.maxMillis = 1;
  wmf::Reader r(w.placeable({0, 0, 1000, 1000}, 1000, 10), limits);
  ASSERT_TRUE(r.open());
  const QImage img = r.render(QSize(100, 100));
  EXPECT_TRUE(r.stoppedEarly());
  EXPECT_EQ(r.stopReason(), QStringLiteral("playback took too long"));
  EXPECT_FALSE(rowInked(img, 50));
  EXPECT_LE(r.peakHeldBytes(), 3 * 1024 * 1024 * 4);  // a brush or two, not eight
}

TEST(Wmf, ARecordThatDrawsMuchIsCutShortByTheClock) {
  // The heavy record: one filled polygon of 1,000 steep edges over 2,048 rows, drawn strip by
  // strip from the top; a small clock stops it part way, with the top drawn and the bottom not.
  QByteArray file;
  for (auto& [name, bytes] : test::hostileMetafiles())
    if (name == QLatin1String("wmf-heavy-record")) file = bytes;
  wmf::Limits limits;
  limits.maxMillis = 50;
  wmf::Reader r(file, limits);
  ASSERT_TRUE(r.open());
  ASSERT_EQ(r.info().pixels, QSize(2048, 2048));
  const QImage img = r.render();
  EXPECT_TRUE(r.stoppedEarly());
  EXPECT_EQ(r.stopReason(), QStringLiteral("playback took too long"));
  EXPECT_TRUE(rowInked(img, 1));
  EXPECT_FALSE(rowInked(img, 2046));
}

TEST(Wmf, ShapesDrawnInStripsLookAsDrawnAtOnce) {
  // A polygon of 300 crossing points and a wide-pen ellipse, each far past what is drawn at
  // once, against the painter drawing the same shapes in one call.
  QList<QPoint> pts;
  for (int i = 0; i < 300; ++i) pts.append(QPoint((i * 379) % 1000, (i * 211) % 1000));
  struct Case {
    const char* what;
    std::function<void(WmfWriter&)> record;
    std::function<void(QPainter&)> reference;
  };
  const Case cases[] = {
      {"polygon", [&](WmfWriter& w) { w.pen(5, 0, Qt::black).select(0).brush(0, Qt::red).select(1).polygon(pts); },
       [&](QPainter& p) {
         p.setPen(Qt::NoPen);
         p.setBrush(Qt::red);
         p.drawPolygon(QPolygon(pts), Qt::OddEvenFill);
       }},
      {"wide pen ellipse",
       [](WmfWriter& w) {
         w.pen(0, 60, Qt::blue).select(0).brush(1, Qt::red).select(1).ellipse({50, 50, 900, 900});
       },
       [](QPainter& p) {
         p.setPen(QPen(Qt::blue, 60, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QRectF(QPointF(50, 50), QPointF(949, 949)));  // a QRect ends a pixel short
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WmfWriter w = card();
    c.record(w);
    const QImage got = render(w.placeable({0, 0, 1000, 1000}, 1000), QSize(1000, 1000));
    QImage want(1000, 1000, QImage::Format_ARGB32_Premultiplied);
    want.fill(Qt::transparent);
    {
      QPainter p(&want);
      p.setRenderHint(QPainter::Antialiasing);
      c.reference(p);
    }
    double total = 0;
    int worst = 0;
    for (int y = 0; y < 1000; ++y)
      for (int x = 0; x < 1000; ++x) {
        const QRgb a = got.pixel(x, y), b = want.pixel(x, y);
        const int d = std::abs(qAlpha(a) - qAlpha(b)) + std::abs(qRed(a) - qRed(b)) + std::abs(qBlue(a) - qBlue(b));
        total += d;
        worst = std::max(worst, d);
      }
    EXPECT_LT(total / 1e6, 0.5);  // edge pixels may differ by a rounding, nothing more
    EXPECT_LE(worst, 64);
  }
}

TEST(Wmf, ACancelledDecodeStopsPlayback) {
  WmfWriter lines;
  lines.windowOrg(0, 0).windowExt(10000, 10000).pen(0, 40, Qt::black).select(0).moveTo(0, 0);
  for (int i = 0; i < 200000; ++i) lines.lineTo((i * 37) % 10000, (i * 91) % 10000);
  const QByteArray file = lines.placeable({0, 0, 10000, 10000}, 1440);
  wmf::Limits limits;
  limits.maxMillis = 600'000;  // only the cancellation can stop it in good time
  // Cancelled before it starts: nothing is drawn.
  {
    std::atomic<bool> flag{true};
    const codecs::CancelScope scope(&flag);
    wmf::Reader r(file, limits);
    ASSERT_TRUE(r.open());
    const QImage img = r.render(QSize(400, 300));
    EXPECT_EQ(r.stopReason(), QStringLiteral("cancelled"));
    for (int y = 0; y < img.height(); ++y) ASSERT_FALSE(rowInked(img, y));
  }
  // Cancelled while it plays, from another thread: it stops with what it drew.
  {
    std::atomic<bool> flag{false};
    const codecs::CancelScope scope(&flag);
    wmf::Reader r(file, limits);
    ASSERT_TRUE(r.open());
    std::thread canceller([&flag] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      flag = true;
    });
    const QImage img = r.render(QSize(2048, 1536));
    canceller.join();
    EXPECT_TRUE(r.stoppedEarly());
    EXPECT_EQ(r.stopReason(), QStringLiteral("cancelled"));
  }
  // Outside any scope, or with the flag down, nothing is cancelled.
  {
    std::atomic<bool> flag{false};
    const codecs::CancelScope scope(&flag);
    wmf::Reader r(card().placeable({0, 0, 1000, 1000}, 1000), limits);
    ASSERT_TRUE(r.open());
    r.render(QSize(50, 50));
    EXPECT_FALSE(r.stoppedEarly());
  }
}

TEST(Wmf, AClipRegionPastItsLimitStopsPlayback) {
  // Columns a pixel wide and a pixel apart, each reaching down from a little lower: band k of
  // the region keeps k gaps, so after 450 exclusions it would have some 100,000 rectangles.
  WmfWriter w = card();
  w.brush(0, Qt::red).select(0).rectangle({0, 0, 1000, 40});
  for (int i = 0; i < 450; ++i) w.rec(0x0415, P().w(1000).w(2 * i + 1).w(40 + i).w(2 * i));
  w.rectangle({0, 0, 1000, 1000});
  // A clock long enough that only the region's limit can stop it, however slow the build.
  wmf::Limits limits;
  limits.maxMillis = 600'000;
  wmf::Reader r(w.placeable({0, 0, 1000, 1000}, 1000), limits);
  ASSERT_TRUE(r.open());
  const QImage img = r.render(QSize(1000, 1000));
  EXPECT_TRUE(r.stoppedEarly());
  EXPECT_EQ(r.stopReason(), QStringLiteral("the clip region is too complex"));
  EXPECT_TRUE(near(img, 500, 10, Qt::red));  // drawn before
  EXPECT_FALSE(rowInked(img, 900));          // the last rectangle never drawn
}

TEST(WmfPlaybackClock, CountsTheThreadsTimeInTheKernelToo) {
  // Reading zeros is work done by the kernel: the user-mode clock barely moves, this one does.
  const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<char> buffer(1 << 20);
  const auto cpu0 = ThreadCpuClock::now();
  const auto user0 = WorkClock::now();
  while (ThreadCpuClock::now() - cpu0 < std::chrono::milliseconds(200))
    ASSERT_EQ(::read(fd, buffer.data(), buffer.size()), ssize_t(buffer.size()));
  const auto cpu = ThreadCpuClock::now() - cpu0;
  const auto user = WorkClock::now() - user0;
  ::close(fd);
  EXPECT_GE(cpu, std::chrono::milliseconds(200));
  EXPECT_LT(user, cpu / 2);
  // Asleep, the thread spends nothing.
  const auto idle0 = ThreadCpuClock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(ThreadCpuClock::now() - idle0, std::chrono::milliseconds(20));
}

TEST(WmfHostile, AFileOfAFewBytesBuysLittleTime) {
  // The default clock is the file's: its few bytes and the pixels drawn buy about half a second,
  // which the one heavy record runs past at its natural size, and its thumbnail does not.
  QByteArray file;
  for (auto& [name, bytes] : test::hostileMetafiles())
    if (name == QLatin1String("wmf-heavy-record")) file = bytes;
  ASSERT_FALSE(file.isEmpty());
  ASSERT_LT(wmf::Limits{}.maxMillis, 0);
  for (const QSize size : {QSize(192, 155), QSize()}) {
    SCOPED_TRACE(size.isEmpty() ? "natural size" : "thumbnail");
    wmf::Reader r(file);
    ASSERT_TRUE(r.open());
    EXPECT_FALSE(r.render(size).isNull());
    EXPECT_EQ(r.stoppedEarly(), size.isEmpty()) << r.stopReason().toStdString();
  }
}

TEST(Wmf, ADrawingStoppedByItsClockOrACancelIsNeverCompleteAndOneStoppedByItsRecordsIs) {
  // What a cut-short playback drew depends on the machine and the moment: it is shown, but the
  // picture says it is not complete, so the wall never stores it as the file's thumbnail. A
  // drawing its own records end early is the same on every run, and complete.
  QTemporaryDir dir;
  QByteArray heavy;
  for (auto& [name, bytes] : test::hostileMetafiles())
    if (name == QLatin1String("wmf-heavy-record")) heavy = bytes;
  ASSERT_FALSE(heavy.isEmpty());
  test::writeFile(dir.path(), "heavy.wmf", heavy);
  WmfWriter w = card();
  w.brush(0, Qt::red).select(0).rectangle({0, 0, 1000, 1000});
  QByteArray cut = w.placeable({0, 0, 1000, 1000}, 1000, 10);
  cut.chop(6);  // no end record
  test::writeFile(dir.path(), "cut.wmf", cut);

  const std::atomic<bool> cancelled{true};
  {
    const codecs::CancelScope scope(&cancelled);
    const Picture p = pictures::loadHostFile(dir.path() + "/heavy.wmf", QSize(192, 155));
    EXPECT_FALSE(p.complete);
  }
  const Picture whole = pictures::loadHostFile(dir.path() + "/cut.wmf", QSize(192, 155));
  EXPECT_TRUE(whole.complete);
  EXPECT_FALSE(whole.isEmpty());
}
