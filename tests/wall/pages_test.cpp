// Page loading, the slot states it leaves, ClearSlot, and paging with the slider and buttons.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "app/forms.h"
#include "decoding/PageDecoder.h"
#include "dialogs/frmPicName.h"
#include "pictures/picture.h"
#include "runtime/twipsgeometry.h"
#include "sample_pictures.h"
#include "state/Module1.h"
#include "testutil.h"
#include "viewer/frmPic.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"
#include "wmf_writer.h"

using namespace daxren;
using namespace daxren::test::samples;
using daxren::test::writeFile;
namespace M = daxren::Module1;

namespace {

// Puts a decode function in place for one test and counts its calls (from the workers).
class DecoderScope {
 public:
  using Fn = std::function<Picture(const QString&, QSize)>;
  explicit DecoderScope(Fn fn) : saved_(decoding::PageDecoder::decodeFunction()) {
    decoding::PageDecoder::decodeFunction() = [this, fn](const QString& p, QSize box, int) {
      ++calls;
      return fn(p, box);
    };
  }
  ~DecoderScope() { decoding::PageDecoder::decodeFunction() = saved_; }
  std::atomic<int> calls{0};

 private:
  decoding::PageDecoder::DecodeFn saved_;
};

// A quick stand-in picture of 64 x 48 pixels for paging tests, where the files do not matter.
Picture fakePicture(const QString&, QSize) { return test::standInPicture(); }

struct PagesTest : ::testing::Test {
  test::ProgramScope program;
  test::MessageLog log;
  test::TempDriveC tmp;
  // These tests count the page load's own decodes: nothing is prepared ahead of the user.
  frmMain* open() {
    forms::frmMain()->Show();
    forms::frmMain()->setPreparingAhead(false);
    return forms::frmMain().get();
  }
  // A list as a search leaves it: entries 1..n, upper case.
  static void setList(const QStringList& paths) {
    for (int i = 0; i < paths.size(); ++i) M::picList[i + 1] = M::picFile[i + 1] = paths[i];
    M::picCount = paths.size();
  }
  static QStringList numbered(int n) {
    QStringList l;
    for (int i = 1; i <= n; ++i) l << QStringLiteral("C:\\P%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
    return l;
  }
  // What the search button does after a search.
  static void newSearch(frmMain* m, const QStringList& paths) {
    setList(paths);
    M::listPos = 0;
    m->DisplayPics();
  }
};

}  // namespace

TEST_F(PagesTest, EverySlotStateOfAPageLoad) {
  QFile icoFile(":/daxren/daxren.ico");
  ASSERT_TRUE(icoFile.open(QIODevice::ReadOnly));
  test::WmfWriter wmf;
  wmf.windowOrg(0, 0).windowExt(1000, 1000).brush(0, Qt::red).select(0).rectangle({0, 0, 1000, 1000});
  writeFile(tmp.path(), "a.bmp", encode(filled(40, 30, Qt::red), "BMP"));
  writeFile(tmp.path(), "b.gif", gif(4, 3, {1}));
  writeFile(tmp.path(), "c.ico", icoFile.readAll());
  writeFile(tmp.path(), "d.jpg", encode(filled(3000, 1000, Qt::blue), "JPEG", 90));
  writeFile(tmp.path(), "e.wmf", wmf.placeable({0, 0, 2000, 1500}, 1000));
  writeFile(tmp.path(), "f.jpg", QByteArray("no picture in here").repeated(10));
  const QByteArray jpeg = encode(filled(300, 200, Qt::cyan), "JPEG", 90);
  writeFile(tmp.path(), "g.jpg", jpeg.left(jpeg.size() / 2));  // cut off
  frmMain* m = open();
  setList({"C:\\A.BMP", "C:\\B.GIF", "C:\\C.ICO", "C:\\D.JPG", "C:\\E.WMF", "C:\\F.JPG", "", "C:\\G.JPG",
           "C:\\MISSING.JPG"});
  // A slot's tool tip from before stays where the load sets none.
  m->Image1[6]->setToolTip("earlier");
  m->Image1[40]->setToolTip("earlier");
  M::listPos = 0;
  m->DisplayPics();

  enum Kind { Loaded, Failed, Cleared, PastEnd };
  struct Case {
    int slot;
    Kind kind;
    QSize himetric;  // natural size recorded for the slot
  };
  const QSize ph(pictures::placeholder().Width, pictures::placeholder().Height);
  const Case cases[] = {
      {0, Loaded, {1058, 794}},  {1, Loaded, {106, 79}}, {2, Loaded, {1270, 1270}}, {3, Loaded, {79375, 26458}},
      {4, Loaded, {5080, 3810}}, {5, Failed, ph},        {6, Cleared, {}},          {7, Failed, ph},
      {8, Failed, ph},           {9, PastEnd, {}},       {40, PastEnd, {}},         {69, PastEnd, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    const ImageBox* s = m->Image1[c.slot];
    const QString path = M::picList[c.slot + 1];
    switch (c.kind) {
      case Loaded:
        EXPECT_EQ(s->Tag, path);
        EXPECT_EQ(s->toolTip(), path + "  (click to view)");
        EXPECT_FALSE(s->picture().isNull());
        EXPECT_TRUE(s->isEnabled());
        EXPECT_TRUE(s->isVisible());
        break;
      case Failed:
        EXPECT_TRUE(s->Tag.isEmpty());
        EXPECT_EQ(s->toolTip(), path);
        EXPECT_EQ(s->picture().size(), QSize(140, 127));  // the placeholder
        EXPECT_TRUE(s->isEnabled());
        EXPECT_TRUE(s->isVisible());
        break;
      case Cleared:
      case PastEnd:
        EXPECT_TRUE(s->Tag.isEmpty());
        if (c.slot == 6 || c.slot == 40) {
          EXPECT_EQ(s->toolTip(), "earlier");
        }
        EXPECT_TRUE(s->picture().isNull());
        EXPECT_FALSE(s->isEnabled());
        EXPECT_FALSE(s->isVisible());
        break;
    }
    if (c.himetric.isValid()) {
      EXPECT_EQ(M::picWidth[c.slot], c.himetric.width());
      EXPECT_EQ(M::picHeight[c.slot], c.himetric.height());
      EXPECT_DOUBLE_EQ(M::picRatio[c.slot], double(c.himetric.width()) / c.himetric.height());
    }
  }
  // A small picture keeps its recorded size; a wide one is fitted to the cell's width.
  EXPECT_NEAR(twips::width(m->Image1[0]), 1058, 15);
  EXPECT_NEAR(twips::height(m->Image1[0]), 794, 15);
  EXPECT_NEAR(twips::width(m->Image1[3]), m->cellWidth, 15);
  EXPECT_NEAR(twips::height(m->Image1[3]), m->cellWidth / 3, 15);
  // Only the pixels the largest cell shows were decoded.
  EXPECT_LT(m->Image1[3]->picture().width(), 3000);

  EXPECT_EQ(m->Label1->text(), "1 to 9 of 9");
  EXPECT_EQ(M::pageFirst, 1);
  EXPECT_EQ(M::listPos, 9);
  EXPECT_EQ(M::pageShown, 9);  // the cleared entry counts
  EXPECT_EQ(M::picIndex, 70);
  EXPECT_FALSE(m->cmdPrev->isEnabled());
  EXPECT_FALSE(m->cmdNext->isEnabled());
  EXPECT_TRUE(log.messages.empty());

  // Thumbnails off: the pictures are still read, so failures lose their tags, but no slot
  // shows, and the viewer opens on the first slot; the load waits for it.
  m->chkTN->setChecked(false);
  M::picWidth[0] = 111;
  M::listPos = 0;
  bool viewerOpened = false;
  test::whenVisible([] { return forms::frmPic().get(); },
                    [&] {
                      viewerOpened = forms::frmPic()->Caption() == "DaxRen - C:\\A.BMP";
                      forms::frmPic()->cmdClose->click();
                    });
  m->DisplayPics();
  EXPECT_TRUE(viewerOpened);
  EXPECT_EQ(M::picIndex, 0);
  for (int i = 0; i < 70; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(m->Image1[i]->isVisible());
    EXPECT_FALSE(m->Image1[i]->isEnabled());
    EXPECT_TRUE(m->Image1[i]->picture().isNull());
  }
  EXPECT_EQ(m->Image1[0]->Tag, "C:\\A.BMP");
  EXPECT_EQ(m->Image1[4]->toolTip(), "C:\\E.WMF  (click to view)");
  EXPECT_TRUE(m->Image1[5]->Tag.isEmpty());
  EXPECT_EQ(m->Image1[5]->toolTip(), "C:\\F.JPG");
  EXPECT_EQ(M::picWidth[0], 111);  // measures are recorded only with thumbnails on
}

TEST_F(PagesTest, TheEmptyListShowsSeventyEmptyBoxesAndKeepsTheEarlierToolTips) {
  DecoderScope fake(fakePicture);
  frmMain* m = open();
  newSearch(m, numbered(3));
  newSearch(m, {});
  EXPECT_EQ(fake.calls, 3);
  for (int i = 0; i < 70; ++i) {
    SCOPED_TRACE(i);
    const ImageBox* s = m->Image1[i];
    EXPECT_TRUE(s->isVisible());
    EXPECT_TRUE(s->isEnabled());
    EXPECT_TRUE(s->Tag.isEmpty());
    EXPECT_TRUE(s->picture().isNull());
    EXPECT_NEAR(twips::width(s), m->cellWidth, 15);
    EXPECT_NEAR(twips::height(s), m->cellHeight, 15);
  }
  EXPECT_EQ(m->Image1[2]->toolTip(), "C:\\P00003.JPG  (click to view)");
  EXPECT_EQ(m->Label1->text(), " ");
  EXPECT_EQ(M::listPos, 0);
  EXPECT_FALSE(m->cmdPrev->isEnabled());
  EXPECT_FALSE(m->cmdNext->isEnabled());
  EXPECT_FALSE(forms::frmPicName()->isVisible());
}

TEST_F(PagesTest, AZeroHeightFailsOnlyWithThumbnailsOn) {
  DecoderScope fake([](const QString& p, QSize box) {
    Picture pic = fakePicture(p, box);
    if (p.endsWith("2.JPG")) pic.Height = 0;
    return pic;
  });
  frmMain* m = open();
  newSearch(m, numbered(3));
  EXPECT_TRUE(m->Image1[1]->Tag.isEmpty());
  EXPECT_EQ(m->Image1[1]->toolTip(), "C:\\P00002.JPG");
  EXPECT_EQ(m->Image1[1]->picture().size(), QSize(140, 127));
  EXPECT_EQ(M::picHeight[1], pictures::placeholder().Height);
  m->chkTN->setChecked(false);
  test::whenVisible([] { return forms::frmPic().get(); }, [] { forms::frmPic()->cmdClose->click(); });
  newSearch(m, numbered(3));
  EXPECT_EQ(m->Image1[1]->Tag, "C:\\P00002.JPG");
}

TEST_F(PagesTest, TheProgressWindowShowsEachPathOverTheWallAndHidesAfterwards) {
  DecoderScope fake(fakePicture);
  frmMain* m = open();
  frmPicName* n = forms::frmPicName().get();
  EXPECT_EQ(n->Caption(), "DaxRen - Displaying ...");
  n->cmdReName->show();
  newSearch(m, numbered(5));
  EXPECT_FALSE(n->isVisible());
  EXPECT_EQ(n->Text1->toPlainText(), "C:\\P00005.JPG");
  EXPECT_TRUE(n->cmdReName->isHidden());
  EXPECT_TRUE(n->cmdClose->isHidden());
  EXPECT_FLOAT_EQ(n->Left(), m->Left());
  EXPECT_FLOAT_EQ(n->Top(), m->Top());
}

TEST_F(PagesTest, LabelsAndButtonsOnEachPageAndTheSliderRange) {
  DecoderScope fake(fakePicture);
  frmMain* m = open();
  struct Case {
    int count;
    int maximum;
    bool next;
  };
  for (const Case& c : {Case{70, 2, false}, Case{71, 3, true}, Case{140, 3, true}, Case{250, 5, true}}) {
    SCOPED_TRACE(c.count);
    newSearch(m, numbered(c.count));
    EXPECT_EQ(m->slidePage->maximum(), c.maximum);
    EXPECT_EQ(m->slidePage->value(), 1);
    EXPECT_EQ(m->Label1->text(), QString("1 to 70 of %1").arg(c.count));
    EXPECT_EQ(m->cmdNext->isEnabled(), c.next);
    EXPECT_FALSE(m->cmdPrev->isEnabled());
  }
  // 250: the second page through ">".
  m->cmdNext->click();
  EXPECT_EQ(m->Label1->text(), "71 to 140 of 250");
  EXPECT_EQ(m->slidePage->value(), 2);
  EXPECT_EQ(m->slidePage->toolTip(), "Page 2 of 5");
  EXPECT_TRUE(m->cmdPrev->isEnabled());
  EXPECT_EQ(m->Image1[0]->Tag, "C:\\P00071.JPG");
  // The last page, partial: slots past the end hidden, ">" disabled.
  m->slidePage->setValue(4);
  EXPECT_EQ(m->Label1->text(), "211 to 250 of 250");
  EXPECT_EQ(M::listPos, 250);
  EXPECT_EQ(M::pageShown, 40);
  EXPECT_FALSE(m->Image1[40]->isVisible());
  EXPECT_FALSE(m->cmdNext->isEnabled());
  m->cmdPrev->click();
  EXPECT_EQ(m->Label1->text(), "141 to 210 of 250");
}

TEST_F(PagesTest, TheExtraLastPositionSnapsBackAndReloadsOnlyAPartialPage) {
  DecoderScope fake(fakePicture);
  frmMain* m = open();
  newSearch(m, numbered(140));
  m->cmdNext->click();
  ASSERT_EQ(m->slidePage->value(), 2);
  int before = fake.calls;
  m->slidePage->setValue(3);  // pageCount + 1
  EXPECT_EQ(m->slidePage->value(), 2);
  EXPECT_EQ(fake.calls, before);  // a full page is not loaded again
  m->slidePage->setValue(2);
  EXPECT_EQ(fake.calls, before);

  newSearch(m, numbered(141));
  m->slidePage->setValue(3);
  EXPECT_EQ(m->Label1->text(), "141 to 141 of 141");
  EXPECT_FALSE(m->cmdNext->isEnabled());
  EXPECT_TRUE(m->Image1[0]->isVisible());
  EXPECT_FALSE(m->Image1[1]->isVisible());
  before = fake.calls;
  m->slidePage->setValue(4);  // snaps back to 3, which is partial: it loads again
  EXPECT_EQ(m->slidePage->value(), 3);
  EXPECT_EQ(fake.calls, before + 1);
}

TEST_F(PagesTest, TheEmptyListsSliderMovesLoadNothing) {
  DecoderScope fake(fakePicture);
  frmMain* m = open();
  m->slidePage->setValue(2);  // no list yet: pageCount 0, back to 1
  EXPECT_EQ(m->slidePage->value(), 1);
  newSearch(m, numbered(150));
  newSearch(m, {});
  const int before = fake.calls;
  EXPECT_EQ(m->slidePage->maximum(), 2);
  m->slidePage->setValue(2);  // pageCount still 3 from the earlier list: it stays
  EXPECT_EQ(m->slidePage->value(), 2);
  EXPECT_EQ(fake.calls, before);
  EXPECT_EQ(m->Label1->text(), " ");
}

TEST_F(PagesTest, ANewSearchOnALaterPageLoadsAPartialFirstPageTwice) {
  DecoderScope fake(fakePicture);
  frmMain* m = open();
  newSearch(m, numbered(200));
  m->slidePage->setValue(3);
  ASSERT_EQ(m->Label1->text(), "141 to 200 of 200");
  int before = fake.calls;
  newSearch(m, numbered(30));
  EXPECT_EQ(fake.calls, before + 60);  // the slider's move back to 1 loads it once more
  EXPECT_EQ(m->slidePage->value(), 1);
  EXPECT_EQ(m->Label1->text(), "1 to 30 of 30");
  // A full first page is loaded once.
  newSearch(m, numbered(200));
  m->slidePage->setValue(2);
  before = fake.calls;
  newSearch(m, numbered(100));
  EXPECT_EQ(fake.calls, before + 70);
  EXPECT_EQ(m->Label1->text(), "1 to 70 of 100");
}

TEST_F(PagesTest, ClearSlotTakesThePictureOffTheListAndTheWall) {
  DecoderScope fake(fakePicture);
  frmMain* m = open();
  newSearch(m, numbered(150));
  m->cmdNext->click();
  M::picIndex = 4;
  m->Image1[4]->setBorder(false);  // as the viewer leaves the slot it shows
  m->ClearSlot();
  const ImageBox* s = m->Image1[4];
  EXPECT_TRUE(M::picList[75].isEmpty());
  EXPECT_EQ(M::picList[74], "C:\\P00074.JPG");
  EXPECT_EQ(M::picCount, 150);
  EXPECT_TRUE(s->Tag.isEmpty());
  EXPECT_TRUE(s->picture().isNull());
  EXPECT_FALSE(s->isEnabled());
  EXPECT_FALSE(s->isVisible());
  EXPECT_TRUE(s->border());
  EXPECT_EQ(s->toolTip(), "C:\\P00075.JPG  (click to view)");
  // Loaded again, the page keeps the slot hidden and still counts the entry.
  const int before = fake.calls;
  m->cmdPrev->click();
  m->cmdNext->click();
  EXPECT_EQ(fake.calls, before + 70 + 69);
  EXPECT_FALSE(m->Image1[4]->isVisible());
  EXPECT_EQ(M::pageShown, 70);
  EXPECT_EQ(m->Label1->text(), "71 to 140 of 150");
  // A layout keeps it hidden too.
  m->setWidth(m->Width() - 300);
  EXPECT_FALSE(m->Image1[4]->isVisible());
  EXPECT_TRUE(m->Image1[5]->isVisible());
}

namespace {

// A decode function that gives a quick look (red, exact = false) whenever the page load allows
// one and the exact picture (a blue whose shade is the entry's number) otherwise. Exact
// decodes wait while `hold` is set; a path with BAD in it fails its exact decode, as a file
// damaged behind its preview does. The state is shared with the workers, which may outlive the test.
struct QuickLooks {
  struct State {
    std::atomic<bool> hold{false};
    std::atomic<int> exactDone{0};
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  decoding::PageDecoder::DecodeFn saved = decoding::PageDecoder::decodeFunction();
  static QColor exactColour(const QString& path) { return QColor(0, 0, path.mid(4, 5).toInt() % 200 + 50); }
  QuickLooks() {
    decoding::PageDecoder::decodeFunction() = [s = state](const QString& path, QSize, int quick) {
      if (quick <= 0)
        while (s->hold) QThread::msleep(1);
      const bool bad = path.contains(QLatin1String("BAD"));
      if (quick <= 0 && bad) {
        ++s->exactDone;
        throw PictureError(Failure::NotAPicture, QStringLiteral("Cannot decode: ") + path);
      }
      Picture p;
      p.image = filled(64, 48, quick > 0 ? QColor(Qt::red) : exactColour(path));
      p.pixels = p.image.size();
      p.format = "jpeg";
      // A photograph's natural size, so that the slot fits its cell.
      p.Width = pictures::himetricFromPixels(4000);
      p.Height = pictures::himetricFromPixels(3000);
      p.exact = quick <= 0;
      if (quick <= 0) ++s->exactDone;
      return p;
    };
  }
  ~QuickLooks() {
    state->hold = false;
    decoding::PageDecoder::decodeFunction() = saved;
  }
};

bool waitForExact(frmMain* m) {
  QElapsedTimer t;
  t.start();
  while (m->exactPending() > 0 && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return m->exactPending() == 0;
}

}  // namespace

TEST_F(PagesTest, ExactPicturesReplaceQuickLooksSlotBySlot) {
  QuickLooks looks;
  looks.state->hold = true;
  frmMain* m = open();
  setList({"C:\\P00001.JPG", "C:\\P00002.JPG", "C:\\P00003BAD.JPG", "C:\\P00004.JPG"});
  M::listPos = 0;
  m->DisplayPics();
  // The page load finished with the quick looks, and every slot's state is the loaded one.
  ASSERT_EQ(m->exactPending(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m->Image1[i]->Tag, M::picList[i + 1]);
    EXPECT_EQ(m->Image1[i]->picture().pixel(1, 1), QColor(Qt::red).rgb());
    EXPECT_TRUE(m->Image1[i]->isVisible());
  }
  const QRect before = m->Image1[0]->geometry();
  // The second picture is renamed away (its slot emptied), and the window is resized, before
  // the exact pictures come: the resize starts what was pending again.
  M::picIndex = 1;
  m->ClearSlot();
  m->setWidth(m->Width() - 300);
  const QRect resized = m->Image1[0]->geometry();
  const int current = M::picIndex;
  looks.state->hold = false;
  ASSERT_TRUE(waitForExact(m));

  EXPECT_EQ(m->Image1[0]->picture().pixel(1, 1), QuickLooks::exactColour("C:\\P00001.JPG").rgb());
  EXPECT_EQ(m->Image1[3]->picture().pixel(1, 1), QuickLooks::exactColour("C:\\P00004.JPG").rgb());
  EXPECT_EQ(m->Image1[0]->Tag, "C:\\P00001.JPG");
  EXPECT_EQ(m->Image1[0]->geometry(), resized);  // the natural size was right all along
  EXPECT_NE(resized, before);
  // The emptied slot stays empty.
  EXPECT_TRUE(m->Image1[1]->Tag.isEmpty());
  EXPECT_TRUE(m->Image1[1]->picture().isNull());
  EXPECT_FALSE(m->Image1[1]->isVisible());
  // A file that cannot be decoded after all ends as a page load leaves a failed one.
  const ImageBox* bad = m->Image1[2];
  EXPECT_TRUE(bad->Tag.isEmpty());
  EXPECT_EQ(bad->toolTip(), "C:\\P00003BAD.JPG");
  EXPECT_EQ(bad->picture().size(), QSize(140, 127));
  EXPECT_TRUE(bad->isVisible());
  EXPECT_EQ(M::picWidth[2], pictures::placeholder().Width);
  EXPECT_EQ(M::picIndex, current);  // the current slot is left alone
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(PagesTest, APageChangeDropsTheExactPicturesStillComingForTheOldPage) {
  QuickLooks looks;
  frmMain* m = open();
  setList(numbered(140));
  M::listPos = 0;
  m->DisplayPics();
  ASSERT_EQ(m->exactPending(), 70);
  // The old page's exact pictures are all decoded and waiting in the event queue when the
  // next page loads.
  QElapsedTimer t;
  t.start();
  while (looks.state->exactDone < 70 && t.elapsed() < 10000) QThread::msleep(1);
  ASSERT_EQ(looks.state->exactDone, 70);
  m->cmdNext->click();
  ASSERT_EQ(m->Label1->text(), "71 to 140 of 140");
  ASSERT_TRUE(waitForExact(m));
  for (int i = 0; i < 70; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m->Image1[i]->Tag, M::picList[71 + i]);
    EXPECT_EQ(m->Image1[i]->picture().pixel(1, 1), QuickLooks::exactColour(M::picList[71 + i]).rgb());
  }
}
