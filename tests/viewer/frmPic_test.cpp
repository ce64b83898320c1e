// The viewer window: opening from a thumbnail, its layout on a real picture, the activation
// and deactivation rules, Close, stepping over emptied slots, and dragging with the mouse.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QExposeEvent>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <functional>

#include "app/forms.h"
#include "desktop/screen.h"
#include "runtime/twipsgeometry.h"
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

struct ViewerTest : test::WindowTest {
  void open() {
    forms::frmMain()->Show();
    main = forms::frmMain().get();
  }
  // Pictures w x h pixels named A.BMP, B.BMP, ... as the page's list; "" for a cleared entry.
  void page(const QList<QSize>& sizes, const QList<int>& cleared = {}) {
    QStringList paths;
    for (int i = 0; i < sizes.size(); ++i) {
      const QString name = QString(QChar('A' + i)) + ".bmp";
      test::writeFile(tmp.path(), name, encode(filled(sizes[i].width(), sizes[i].height(), Qt::darkBlue), "BMP"));
      paths << (cleared.contains(i) ? QString() : "C:\\" + name.toUpper());
    }
    test::showList(paths);
  }
  // Clicks a thumbnail; `inside` runs while the viewer is up and must end it (Close by default).
  void view(int slot, const std::function<void(frmPic*)>& inside = {}) { test::viewSlot(slot, inside); }
};

}  // namespace

TEST_F(ViewerTest, TheTitleHeightIsTheViewersFrame) {
  open();
  EXPECT_EQ(M::titleHeight, 60);  // the offscreen platform's 2-pixel frame, top and bottom
}

TEST_F(ViewerTest, AThumbnailOpensThePictureSizedToItAtTheWorkAreasCorner) {
  setWorkAreaOverride(WorkArea{100, 50, 1900, 1050});
  open();
  page({{300, 200}, {800, 500}});
  bool checked = false;
  view(1, [&](frmPic* v) {
    checked = true;
    EXPECT_EQ(v->Caption(), "DaxRen - C:\\B.BMP");
    EXPECT_FLOAT_EQ(v->Left(), 1500);
    EXPECT_FLOAT_EQ(v->Top(), 750);
    // 800 x 500 pixels are 12000 x 7500 twips; the window is as wide as the picture and
    // titleHeight + the button row + picture + band high.
    EXPECT_NEAR(twips::width(v->Picture1), 12000, 15);
    EXPECT_NEAR(v->Width(), 12000, 15);
    EXPECT_NEAR(v->Height(), 60 + twips::height(v->cmdClose) + 7500 + 275, 30);
    EXPECT_NEAR(twips::top(v->Frame1), twips::height(v->cmdClose), 1);
    EXPECT_NEAR(twips::top(v->Picture1), twips::height(v->cmdClose), 1);
    EXPECT_EQ(v->Label1->text(), "2 of 2");
    EXPECT_EQ(v->Picture1->Tag, "C:\\B.BMP");
    EXPECT_TRUE(v->Picture1->isVisible());
    EXPECT_EQ(v->Picture1->toolTip(), "");
    EXPECT_EQ(v->scrollable, 0);
    EXPECT_FALSE(v->HScroll1->isVisible());
    EXPECT_FALSE(v->VScroll1->isVisible());
    EXPECT_TRUE(v->cmdPrev->isEnabled());
    EXPECT_FALSE(v->cmdNext->isEnabled());
    EXPECT_TRUE(v->cmdName->isEnabled());
    EXPECT_FALSE(main->Image1[1]->border());  // the shown slot loses its border
  });
  EXPECT_TRUE(checked);
  EXPECT_FALSE(forms::frmPic()->isVisible());
  EXPECT_TRUE(main->Image1[1]->border());  // Close gives it back
  EXPECT_EQ(M::picIndex, 1);
}

// X reports no frame until the window manager has framed a window, and while openbox is framing
// it Qt measures one from a frame window still 1 x 1: a right and a bottom side of minus the
// window's size. Neither is a frame: the viewer keeps its layout and its place at the work
// area's corner, and the real frame, when it comes, changes neither.
TEST_F(ViewerTest, WhatXReportsWhileTheViewerIsBeingFramedIsNoFrame) {
  setWorkAreaOverride(WorkArea{100, 50, 1900, 1050});
  QMargins viewerFrame;  // as the window system reports the viewer's frame: none yet
  Form::setFrameReportHook([&viewerFrame](const QWindow* w) {
    const frmPic* v = forms::frmPic().peek();
    return v && w == v->windowHandle() ? viewerFrame : w->frameMargins();
  });
  struct Reset {
    ~Reset() { Form::setFrameReportHook({}); }
  } reset;
  open();
  page({{300, 200}});
  bool checked = false;
  view(0, [&](frmPic* v) {
    checked = true;
    const QRect laidOut = v->geometry();
    const auto exposed = [v] {
      QExposeEvent e{QRegion(v->rect())};
      QCoreApplication::sendEvent(v->windowHandle(), &e);
    };
    viewerFrame = QMargins(0, 0, 1 - laidOut.width(), 1 - laidOut.height());
    exposed();
    EXPECT_EQ(v->geometry(), laidOut);
    EXPECT_FLOAT_EQ(v->Height() - v->ScaleHeight(), 60);  // still the frame our windows have
    viewerFrame = QMargins(2, 2, 2, 2);
    exposed();
    EXPECT_EQ(v->geometry(), laidOut);
    EXPECT_FLOAT_EQ(v->Left(), 1500);
    EXPECT_FLOAT_EQ(v->Top(), 750);
    EXPECT_NEAR(v->Width(), v->rowWidth, 15);  // as wide as the button row, frame included
  });
  EXPECT_TRUE(checked);
}

TEST_F(ViewerTest, ASmallPictureGetsTheButtonRowsWidthAndSlotZeroEnablesNext) {
  open();
  page({{30, 20}});
  view(0, [](frmPic* v) {
    EXPECT_NEAR(v->Width(), v->rowWidth, 15);
    EXPECT_EQ(v->Label1->text(), "1 of 1");
    EXPECT_FALSE(v->cmdPrev->isEnabled());
    EXPECT_TRUE(v->cmdNext->isEnabled());  // at slot 0 whatever pageShown is
    // Next on a one-picture page walks to slot 69, which is empty: the viewer hides.
    v->cmdNext->click();
    EXPECT_FALSE(v->isVisible());
    EXPECT_EQ(M::picIndex, 69);
  });
  EXPECT_TRUE(main->Image1[0]->border());
}

// The picture itself was let go when the viewer hid, so it is decoded again, but nothing is laid
// out again: the same picture in the same box and window.
TEST_F(ViewerTest, ReopeningOnTheSlotItShowsKeepsItsLayoutAndNeverTakesTheBorder) {
  open();
  page({{300, 200}});
  QImage shown;
  QRect box, window;
  view(0, [&](frmPic* v) {
    shown = v->Picture1->picture().copy();
    box = v->Picture1->geometry();
    window = v->geometry();
  });
  view(0, [&](frmPic* v) {
    EXPECT_EQ(v->Picture1->picture().convertToFormat(shown.format()), shown);
    EXPECT_EQ(v->Picture1->geometry(), box);
    EXPECT_EQ(v->geometry(), window);
    EXPECT_TRUE(main->Image1[0]->border());
  });
}

TEST_F(ViewerTest, StepsSkipEmptiedSlotsAndSlotZeroEndsTheWalkBack) {
  open();
  page({{40, 30}, {40, 30}, {40, 30}, {40, 30}}, {1, 2});
  view(0, [](frmPic* v) {
    v->cmdNext->click();
    EXPECT_EQ(M::picIndex, 3);
    EXPECT_EQ(v->Caption(), "DaxRen - C:\\D.BMP");
    EXPECT_TRUE(forms::frmMain()->Image1[0]->border());
    EXPECT_FALSE(forms::frmMain()->Image1[3]->border());
    v->cmdPrev->click();
    EXPECT_EQ(M::picIndex, 0);
    EXPECT_TRUE(v->isVisible());
  });
  // Prev over emptied slots down to an empty slot 0: the viewer hides.
  M::picIndex = 3;
  forms::frmMain()->Image1[0]->Tag.clear();
  view(3, [](frmPic* v) {
    v->cmdPrev->click();
    EXPECT_EQ(M::picIndex, 0);
    EXPECT_FALSE(v->isVisible());
  });
}

TEST_F(ViewerTest, AnEmptyListOrAnEmptyThumbnailOpensNothing) {
  open();
  page({{40, 30}});
  M::picCount = 0;
  forms::frmPic()->ShowModal();  // the activation hides it at once
  EXPECT_FALSE(forms::frmPic()->isVisible());
  M::picCount = 1;
  main->Image1[0]->Tag.clear();
  QTest::mouseClick(main->Image1[0], Qt::LeftButton);  // the slot is still enabled: placeholder-like
  EXPECT_EQ(M::picIndex, 0);
  EXPECT_FALSE(forms::frmPic()->isVisible());
}

TEST_F(ViewerTest, ThumbnailsOffWithAnEmptyListClosesTheViewerAtOnce) {
  open();
  main->chkTN->setChecked(false);
  M::picCount = 0;
  M::listPos = 0;
  main->DisplayPics();  // would wait forever if the viewer stayed up
  EXPECT_FALSE(forms::frmPic()->isVisible());
  EXPECT_EQ(M::picIndex, 0);
}

TEST_F(ViewerTest, AFileThatCannotBeReadAnyMoreShowsThePlaceholder) {
  open();
  page({{300, 200}});
  QFile::remove(tmp.filePath("A.bmp"));
  view(0, [](frmPic* v) {
    EXPECT_EQ(v->Caption(), "DaxRen - C:\\A.BMP");
    EXPECT_EQ(v->Picture1->picture().size(), QSize(140, 127));
  });
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(ViewerTest, ALargePictureIsDraggedWithTheMouseWithinItsLimits) {
  setWorkAreaOverride(WorkArea{0, 0, 800, 600});
  open();
  page({{1600, 300}});
  view(0, [](frmPic* v) {
    EXPECT_EQ(v->scrollable, 1);
    EXPECT_EQ(v->hOverflow, 1);
    EXPECT_EQ(v->Picture1->toolTip(), "Click to move");
    EXPECT_FALSE(v->HScroll1->isVisible());  // laid into the band, then hidden again
    PictureBox* pic = v->Picture1;
    const QPoint grab(400, 100);
    const int top = pic->y();
    QTest::mousePress(pic, Qt::LeftButton, {}, grab);
    EXPECT_EQ(pic->cursor().shape(), Qt::SizeAllCursor);
    QMouseEvent move(QEvent::MouseMove, QPointF(grab - QPoint(300, 0)),
                     pic->mapToGlobal(QPointF(grab - QPoint(300, 0))), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(pic, &move);
    EXPECT_EQ(pic->x(), -300);
    EXPECT_EQ(pic->y(), top);  // no vertical step yet: the top stays
    QMouseEvent far(QEvent::MouseMove, QPointF(-5000, 100), pic->mapToGlobal(QPointF(-5000, 100)), Qt::NoButton,
                    Qt::LeftButton, {});
    QApplication::sendEvent(pic, &far);
    EXPECT_EQ(pic->x(), -(pic->width() - v->Frame1->width()));  // stopped at the right edge
    QTest::mouseRelease(pic, Qt::LeftButton, {}, QPoint(-5000, 100));
    EXPECT_EQ(pic->cursor().shape(), Qt::ArrowCursor);
  });
}

TEST_F(ViewerTest, APictureLargerThanTheWorkAreaKeepsTheWindowOnIt) {
  setWorkAreaOverride(WorkArea{40, 30, 800, 600});
  open();
  page({{1600, 1200}});
  view(0, [](frmPic* v) {
    // The window, frame included, stands at the work area's corner and ends within it.
    const QRect outer = v->frameGeometry();
    EXPECT_EQ(outer.topLeft(), QPoint(40, 30));
    EXPECT_LE(outer.width(), 800);
    EXPECT_LE(outer.height(), 600);
    // The row, the label and the frame lie within the client area.
    for (QWidget* w : {static_cast<QWidget*>(v->cmdClpBd), static_cast<QWidget*>(v->Label1), v->Frame1})
      EXPECT_TRUE(v->rect().contains(w->geometry())) << w->metaObject()->className();
    EXPECT_EQ(v->scrollable, 1);
    // Dragged as far as it goes, the picture's last column and row reach the frame's edges.
    PictureBox* pic = v->Picture1;
    QTest::mousePress(pic, Qt::LeftButton, {}, QPoint(300, 300));
    QMouseEvent far(QEvent::MouseMove, QPointF(-5000, -5000), pic->mapToGlobal(QPointF(-5000, -5000)), Qt::NoButton,
                    Qt::LeftButton, {});
    QApplication::sendEvent(pic, &far);
    QTest::mouseRelease(pic, Qt::LeftButton, {}, QPoint(-5000, -5000));
    EXPECT_EQ(pic->x() + pic->width(), v->Frame1->width());
    EXPECT_EQ(pic->y() + pic->height(), v->Frame1->height());
  });
}
