// The metafile reader: natural sizes, rendered pixels at known places, every malformed file
// an error or a partial picture in good time, and the reader behind the picture service.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "platform/picture.h"
#include "platform/wmf/wmfreader.h"
#include "testutil.h"
#include "wmf_writer.h"

using namespace daxren;
using daxren::test::WmfWriter;
using P = daxren::test::WmfWriter::Params;

namespace {

// Builds metafiles in memory with WmfWriter, plays them through wmf::Reader and judges the images
// by single pixels or pixel counts. Most tests start from card(), add records, and close the file
// with placeable(), which states box and units per inch, or with standard(), which does not.
// render() is for files that must open, while the malformed ones use the reader directly to see
// open() fail. Objects take table slots in the order they are created, and select() refers to
// those slots, so the order of pen, brush and font calls matters.
QImage render(const QByteArray& file, QSize size = {}) {
  wmf::Reader r(file);
  EXPECT_TRUE(r.open()) << r.error().toStdString();
  return r.render(size);
}

// Close to a colour, allowing for anti-aliasing.
::testing::AssertionResult near(const QImage& img, int x, int y, QColor want, int tolerance = 40) {
  const QColor got = img.pixelColor(x, y);
  // The tolerance covers the sum of all four channel differences, not each one. Red seen as (245,
  // 10, 5, 255) is off by 10 + 10 + 5 = 25 and passes. Alpha counts too, so opaque black does not
  // pass for transparent.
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
  // Sizes are in hundredths of a millimetre, 2540 to the inch: 2000 units at 1000 per inch give
  // 2000 * 2540 / 1000 = 5080. The last two boxes do not start at 0,0, and only their width and
  // height count.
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
  // The bounds come to 1440 by 720 units, one less than the sides given here. At 1440 units per
  // inch that is 1 by 0.5 inch, hence 2540 and 1270.
  drawn.rectangle({100, 100, 1441, 721});
  wmf::Reader std2(drawn.standard());
  ASSERT_TRUE(std2.open());
  EXPECT_EQ(std2.info().himetricWidth, 2540);
  EXPECT_EQ(std2.info().himetricHeight, 1270);
}

TEST(Wmf, ShapesAreFilledAndStrokedWhereTheyAre) {
  WmfWriter w = card();
  // The pen lands in slot 0 and the brush in slot 1. The blue pen and green brush made later get 2
  // and 3, as nothing is removed in between.
  w.pen(5, 0, Qt::black).brush(0, Qt::red).select(0).select(1);
  w.ellipse({100, 100, 400, 400});   // a red disc, no outline
  w.pen(0, 40, Qt::blue).select(2);  // a thick blue pen
  w.brush(0, Qt::green).select(3);
  w.rectangle({600, 100, 300, 300});                // green, blue edge
  w.polygon({{100, 900}, {500, 900}, {300, 600}});  // green triangle
  w.moveTo(600, 600).lineTo(950, 950);              // blue diagonal
  // 1000 units on 200 pixels, so a pixel position times 5 gives the unit. Pixel 22,22 is unit
  // 110,110, about 269 from the disc's centre at 300,300 and so beyond its radius of 200. The 40
  // unit pen is 8 pixels wide and covers columns 116 to 124 at the rectangle's left edge.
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
  // At 160 pixels for 1000 units each rectangle is 80 rows high, which is why the counting loops
  // split at row 80.
  w.bkMode(1).rectangle({0, 0, 1000, 500});                                       // transparent gaps
  w.rec(0x0201, P().color(Qt::yellow)).bkMode(2).rectangle({0, 500, 1000, 500});  // yellow gaps
  const QImage img = render(w.placeable({0, 0, 1000, 1000}, 1000), QSize(160, 160));
  int lines = 0, gaps = 0, yellow = 0;
  for (int y = 0; y < 80; ++y) {
    const QColor c = img.pixelColor(40, y);
    // Only clearly dark, opaque rows count as lines and only fully empty ones as gaps. A half
    // covered row counts as neither.
    lines += c.alpha() > 200 && c.red() < 60;
    gaps += c.alpha() == 0;
  }
  for (int y = 80; y < 160; ++y) yellow += near(img, 40, y, Qt::yellow, 60) ? 1 : 0;
  // 80 rows hold about ten lines and 70 gap rows. The bounds are lower, so the phase of the
  // pattern and softened edges do not matter.
  EXPECT_GE(lines, 8);  // a line every 8 pixels
  EXPECT_GE(gaps, 50);
  EXPECT_GE(yellow, 50);
}

TEST(Wmf, TextIsDrawnInItsColour) {
  WmfWriter w = card();
  // 200 units are 40 pixels at the size rendered, and bold stems are wide enough to hold pixels of
  // pure blue.
  w.font(-200, 700, "Arial").select(0).textColor(Qt::blue).bkMode(1);
  w.textOut(50, 100, "HHHH");
  const QImage img = render(w.placeable({0, 0, 1000, 1000}, 1000), QSize(200, 200));
  int blue = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) blue += near(img, x, y, Qt::blue, 30) ? 1 : 0;
  // Glyph shapes depend on the fonts installed, so blue pixels are counted instead of being looked
  // up at fixed places.
  EXPECT_GT(blue, 300);
  int outside = 0;
  // The text starts at pixel row 20 and is about 40 pixels high, so it should end well above row
  // 120.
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
  // The run-length rows pass their byte counts because the data holds zero bytes, at which a plain
  // C string would end.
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
    // Each source pixel is stretched over 50 x 50, so 25 and 75 are the centres, clear of any
    // smoothing along the seams.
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

TEST(Wmf, AWindowWhoseYAxisRunsUpwardsDrawsUpsideDown) {
  WmfWriter w;
  // The row is (y - 1000) / -1000 * 100, so y 0 falls on row 100 and y 300 on row 70. The
  // rectangle fills rows 70 to 100, and row 10 stays empty.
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
  // Puts the red square in the file before the fault, so a partial picture can be told from an
  // empty one. Its brush takes slot 0, so the first object f creates is number 1.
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
    // Built apart from `with` because its square comes last: red shows that playback went on after
    // 10,000 saves and one restore across all of them.
    WmfWriter w = card();
    for (int i = 0; i < 10000; ++i) w.rec(0x001E);
    w.rec(0x0127, P().w(-10000)).brush(0, Qt::red).select(0).rectangle({0, 0, 500, 500});
    saveDcs = w.placeable({0, 0, 1000, 1000}, 1000);
  }
  // A fault in the headers, the box or the units makes open() fail. A fault in a later record does
  // not: the file opens and keeps what was drawn before it. The 32000 unit box at one unit per
  // inch would be 32000 * 2.54 cm, about 813 m.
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
         // Nine units are less than one pixel at 100 pixels for 1000 units, so this rectangle
         // cannot cover the pixel tested for red.
         w.select(999).remove(40000).rectangle({0, 0, 9, 9});
       }),
       true},
      {"SaveDC depth 10,000", saveDcs, true},
      {"window extent 0", with([](WmfWriter& w) {
         w.windowExt(0, 0).rectangle({0, 0, 9, 9});
       }),
       true},
      {"huge pen and font", with([](WmfWriter& w) {
         // A pen this wide may paint over the whole card, so this row does not ask for the red
         // square.
         w.pen(0, 32000, Qt::blue).select(1).font(-32000, 400, "Arial").select(2).textOut(0, 0, "W").lineTo(999, 999);
       }),
       true, false},
      {"bitmap claiming 60000 x 60000", with([](WmfWriter& w) {
         QByteArray d = test::dib(1, 1, 24, {}, [](int, int) { return 0u; });
         // Only the width and height fields are overwritten, and the data stays that of one pixel.
         // Taken at its word, the bitmap would need 60000 * 60000 * 3 bytes, about 10.8 GB.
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
    // Started before the reader is built, so the one second covers reading, opening and rendering
    // together.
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
  // Metafile bytes under a picture name of another kind: the format has to come from the content,
  // not the extension.
  test::writeFile(tmp.path(), "lies.jpg", w.placeable({0, 0, 2000, 1000}, 1000));
  test::writeFile(tmp.path(), "bad.wmf", card().placeable({0, 0, 1000, 1000}, 0));
  const Picture full = pictures::load("C:\\CLIP.WMF");
  EXPECT_EQ(full.format, "wmf");
  // 2000 x 1000 units at 1000 per inch are 2 x 1 inches: 5080 x 2540 in hundredths of a
  // millimetre, and 192 x 96 pixels at 96 per inch.
  EXPECT_EQ(full.Width, 5080);
  EXPECT_EQ(full.Height, 2540);
  EXPECT_EQ(full.image.size(), QSize(192, 96));
  const Picture thumb = pictures::loadForBox("C:\\CLIP.WMF", QSize(400, 100));
  // The drawing is twice as wide as high, so the box's width of 400 gives a height of 200, more
  // than the box's 100. Width still reports the natural size.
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
  // The largest product is about 200,000 * 91 = 18.2 million, well within an int.
  for (int i = 0; i < 200000; ++i) w.lineTo((i * 37) % 10000, (i * 91) % 10000);
  wmf::Limits limits;
  limits.maxMillis = 500;
  wmf::Reader r(w.placeable({0, 0, 10000, 10000}, 1440), limits);
  ASSERT_TRUE(r.open());
  QElapsedTimer t;
  t.start();
  const QImage img = r.render(QSize(2048, 1536));
  // Ten times the limit, because the clock can stop playback only between painter calls, and one
  // call may overrun it.
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_FALSE(img.isNull());  // what was drawn before the limit is kept
  int inked = 0;
  // Samples every seventh pixel of the middle row, where any alpha above 0 counts as ink.
  for (int x = 0; x < img.width(); x += 7) inked += qAlpha(img.pixel(x, 768)) > 0;
  EXPECT_GT(inked, 0);
}
