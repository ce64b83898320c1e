// The viewer holds its picture only while it shows: hidden, it lets the memory go; opened again
// on the same slot it shows the picture as it left it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "app/forms.h"
#include "desktop/screen.h"
#include "sample_pictures.h"
#include "state/Module1.h"
#include "testutil.h"
#include "viewer/PictureBox.h"
#include "viewer/frmPic.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

using namespace daxren;
using namespace daxren::test::samples;
namespace M = daxren::Module1;

namespace {

struct ReleaseTest : test::WindowTest {
  // Pictures named A.BMP, B.BMP, ... of these sizes and colours as the page's list.
  void page(const QList<QSize>& sizes) {
    forms::frmMain()->Show();
    QStringList paths;
    for (int i = 0; i < sizes.size(); ++i) {
      const QString name = QString(QChar('A' + i)) + ".bmp";
      test::writeFile(tmp.path(), name, encode(filled(sizes[i].width(), sizes[i].height(), Qt::darkBlue), "BMP"));
      paths << "C:\\" + name.toUpper();
    }
    main = test::showList(paths);
  }
  // Clicks a thumbnail; `inside` runs while the viewer is up and ends it, or Close does.
  void view(int slot, const std::function<void(frmPic*)>& inside) { test::viewSlot(slot, inside); }
};

}  // namespace

TEST_F(ReleaseTest, EveryWayTheViewerHidesLetsThePictureGo) {
  page({{400, 300}, {200, 100}});
  struct Way {
    const char* what;
    std::function<void(frmPic*)> hide;
  };
  const Way ways[] = {
      {"Close", [](frmPic* v) { v->cmdClose->click(); }},
      {"Esc", [](frmPic* v) { QTest::keyClick(v, Qt::Key_Escape); }},
      {"the main window activated", [](frmPic*) { forms::frmMain()->runActivate(); }},
      // Last: it empties slot 1, so that Next walks on to the empty slot 69.
      {"a step onto an empty slot",
       [](frmPic* v) {
         forms::frmMain()->Image1[1]->clearTag();
         v->cmdNext->click();
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    QImage held;
    view(0, [&](frmPic* v) {
      held = v->Picture1->picture();
      ASSERT_EQ(held.size(), QSize(400, 300));
      EXPECT_FALSE(held.isDetached());  // the same memory as the box's
      way.hide(v);
      EXPECT_FALSE(v->isVisible());
    });
    EXPECT_TRUE(forms::frmPic()->Picture1->picture().isNull());
    EXPECT_TRUE(held.isDetached());  // nothing of the viewer's holds it any more
    EXPECT_TRUE(forms::frmPic()->preparedPaths().empty());
  }
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(ReleaseTest, OpenedAgainOnTheSameSlotThePictureShowsAsTheViewerLeftIt) {
  setWorkAreaOverride(WorkArea{0, 0, 800, 600});
  page({{1600, 300}, {30, 20}});
  QRect box, window;
  view(0, [&](frmPic* v) {
    // Dragged 300 pixels to the left.
    PictureBox* pic = v->Picture1;
    QTest::mousePress(pic, Qt::LeftButton, {}, QPoint(400, 100));
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 100), pic->mapToGlobal(QPointF(100, 100)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(pic, &move);
    QTest::mouseRelease(pic, Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_EQ(pic->x(), -300);
    box = pic->geometry();
    window = v->geometry();
  });
  ASSERT_TRUE(forms::frmPic()->Picture1->picture().isNull());
  view(0, [&](frmPic* v) {
    EXPECT_EQ(v->Picture1->picture().size(), QSize(1600, 300));
    EXPECT_EQ(v->Picture1->picture().pixelColor(800, 150), QColor(Qt::darkBlue));
    EXPECT_EQ(v->Picture1->geometry(), box);  // still dragged where it was
    EXPECT_EQ(v->geometry(), window);
    EXPECT_EQ(v->Caption(), "DaxRen - C:\\A.BMP");
    EXPECT_TRUE(main->Image1[0]->border());  // not shown anew: the slot keeps its border
    QApplication::clipboard()->clear();
    v->cmdClpBd->click();
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(1600, 300));
  });
  // Another slot is shown anew, as always.
  view(1, [&](frmPic* v) {
    EXPECT_EQ(v->Picture1->picture().size(), QSize(30, 20));
    EXPECT_FALSE(main->Image1[1]->border());
  });
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(ReleaseTest, AFileChangedOrGoneWhileTheViewerWasHiddenIsShownAnew) {
  const QString file = tmp.filePath("A.bmp");
  struct Case {
    const char* what;
    QByteArray bytes;  // empty: the file is deleted
    QSize shown;
    QColor colour;
  };
  const QColor red(Qt::red);
  const Case cases[] = {
      {"another picture of the same size", encode(filled(60, 40, red), "BMP"), QSize(60, 40), red},
      {"a picture of another size", encode(filled(90, 50, red), "BMP"), QSize(90, 50), red},
      {"no picture", "not a picture", QSize(140, 127), QColor()},  // the placeholder
      {"gone", QByteArray(), QSize(140, 127), QColor()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page({{60, 40}});
    view(0, [](frmPic* v) { EXPECT_EQ(v->Picture1->picture().size(), QSize(60, 40)); });
    if (c.bytes.isEmpty())
      QFile::remove(file);
    else
      test::writeFile(tmp.path(), "A.bmp", c.bytes);
    view(0, [&](frmPic* v) {
      EXPECT_EQ(v->Picture1->picture().size(), c.shown);
      EXPECT_EQ(v->Picture1->size(), c.shown);
      if (c.colour.isValid()) {
        EXPECT_EQ(v->Picture1->picture().pixelColor(5, 5), c.colour);
      }
      EXPECT_TRUE(v->Picture1->isVisible());
    });
  }
  EXPECT_TRUE(log.messages.empty());
}
