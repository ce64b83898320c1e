// What assistive technology reads, and every window from the keys alone.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <functional>

#include "app/forms.h"
#include "app/frmSplash.h"
#include "dialogs/frmPicDelete.h"
#include "dialogs/frmPicMove.h"
#include "dialogs/frmPicName.h"
#include "runtime/dirlistbox.h"
#include "runtime/drivelistbox.h"
#include "sample_pictures.h"
#include "search/frmScan.h"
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

QString name(QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); }
QString description(QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Description); }

struct KeysTest : test::WindowTest {
  void page(int n) {
    QStringList paths;
    for (int i = 0; i < n; ++i) {
      const QString file = QString(QChar('a' + i)) + ".bmp";
      test::writeFile(tmp.path(), file, encode(filled(20, 10, Qt::darkGreen), "BMP"));
      paths << "C:\\" + file.toUpper();
    }
    main = test::showList(paths);
  }
  // Runs `inside` once `window` shows (a modal window opened next), then makes sure it is gone.
  static void when(std::function<Form*()> window, std::function<void(Form*)> inside) {
    test::whenVisible([window] { return static_cast<QWidget*>(window()); },
                      [window, inside] {
                        inside(window());
                        if (window()->isVisible()) window()->Hide();
                      });
  }
};

}  // namespace

TEST_F(KeysTest, ControlsWithoutTextHaveNamesAndDescriptions) {
  frmSplash* splash = forms::frmSplash().get();
  EXPECT_EQ(name(splash), "DaxRen");
  EXPECT_EQ(name(splash->imgLogo), "DaxRen logo");
  forms::frmMain()->Show();
  main = forms::frmMain().get();
  EXPECT_EQ(name(main->Image1[4]), "Empty slot 5");
  EXPECT_EQ(name(main->slidePage), "Page");
  EXPECT_EQ(description(main->slidePage), "Page 1 of 2");
  page(2);
  EXPECT_EQ(name(main->Image1[1]), "B.BMP");
  EXPECT_EQ(description(main->Image1[1]), "C:\\B.BMP  (click to view)");
  EXPECT_EQ(name(forms::frmPicName()->Text1), "File name");
  frmScan* scan = forms::frmScan().get();
  EXPECT_EQ(description(scan->Drive1), "Drive");
  EXPECT_TRUE(name(scan->Drive1).startsWith("c:"));  // the drive it shows
  EXPECT_EQ(name(scan->Dir1), "Folder");
  EXPECT_EQ(name(scan->ProgressBar1), "Search progress");
  EXPECT_EQ(name(main), "DaxRen - by Tolvane");  // windows keep their captions as names
  when([] { return forms::frmPic().get(); },
       [](Form* f) { EXPECT_EQ(name(static_cast<frmPic*>(f)->Picture1), "A.BMP"); });
  QTest::mouseClick(main->Image1[0], Qt::LeftButton);
}

TEST_F(KeysTest, TheWallTheViewerAndTheDialogsWorkFromTheKeys) {
  page(3);
  // Arrows frame a slot; Enter opens it as a click does.
  // The keys arrive at the focused toolbar button, which would move the focus along the toolbar.
  main->cmdLoad->setFocus();
  QTest::keyClick(main->cmdLoad, Qt::Key_Right);  // the first shown slot
  QTest::keyClick(main->cmdLoad, Qt::Key_Right);
  EXPECT_TRUE(main->Image1[1]->keyFocus());
  EXPECT_FALSE(main->Image1[0]->keyFocus());
  bool viewed = false;
  when([] { return forms::frmPic().get(); },
       [&](Form* f) {
         auto* v = static_cast<frmPic*>(f);
         viewed = true;
         EXPECT_EQ(M::picIndex, 1);
         QTest::keyClick(v, Qt::Key_Right);  // ">"
         EXPECT_EQ(v->Caption(), "DaxRen - C:\\C.BMP");
         QTest::keyClick(v, Qt::Key_Right);  // ">" is disabled at the last picture: nothing
         EXPECT_EQ(M::picIndex, 2);
         QTest::keyClick(v, Qt::Key_Left);
         EXPECT_EQ(v->Caption(), "DaxRen - C:\\B.BMP");
         // Delete: Esc is No, Enter is Yes.
         when([] { return forms::frmPicDelete().get(); }, [](Form* d) { QTest::keyClick(d, Qt::Key_Escape); });
         v->cmdDelete->click();
         EXPECT_EQ(forms::frmMain()->Image1[1]->Tag, "C:\\B.BMP");  // No deleted nothing
         when([] { return forms::frmPicMove().get(); },
              [](Form* d) {
                EXPECT_TRUE(d->isVisible());
                QTest::keyClick(d, Qt::Key_Escape);  // Cancel
                EXPECT_FALSE(d->isVisible());
              });
         v->cmdCopy->click();
         when([] { return forms::frmPicName().get(); },
              [](Form* d) {
                QTest::keyClick(static_cast<frmPicName*>(d)->Text1, Qt::Key_Escape);  // Close
                EXPECT_FALSE(d->isVisible());
              });
         v->cmdName->click();
         when([] { return forms::frmPicDelete().get(); }, [](Form* d) { QTest::keyClick(d, Qt::Key_Return); });
         v->cmdDelete->click();
         EXPECT_EQ(M::picIndex, 2);           // deleted, and on to the next picture
         QTest::keyClick(v, Qt::Key_Escape);  // Close
         EXPECT_FALSE(v->isVisible());
       });
  QTest::keyClick(main->cmdLoad, Qt::Key_Return);
  EXPECT_TRUE(viewed);
  EXPECT_TRUE(QFile::exists(tmp.filePath("a.bmp")));
  EXPECT_FALSE(QFile::exists(tmp.filePath("b.bmp")));
  EXPECT_TRUE(QFile::exists(tmp.filePath("c.bmp")));
  EXPECT_TRUE(log.messages.empty());
}

// A button keeps the focus after its dialog ends (Copy cancelled with Esc, as here); the arrows
// still step through the page instead of moving the focus along the row.
TEST_F(KeysTest, TheViewersArrowsStepWhicheverButtonHasTheFocus) {
  page(3);
  test::viewSlot(0, [&](frmPic* v) {
    when([] { return forms::frmPicMove().get(); }, [](Form* d) { QTest::keyClick(d, Qt::Key_Escape); });
    v->cmdCopy->setFocus();
    v->cmdCopy->click();
    for (QPushButton* b : {v->cmdCopy, v->cmdNext, v->cmdClose}) {
      b->setFocus();
      QTest::keyClick(b, Qt::Key_Right);
      EXPECT_EQ(v->Caption(), "DaxRen - C:\\B.BMP") << b->text().toStdString();
      QTest::keyClick(b, Qt::Key_Left);
      EXPECT_EQ(v->Caption(), "DaxRen - C:\\A.BMP") << b->text().toStdString();
    }
  });
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(KeysTest, ThePageKeysGoThroughThePageButtonsAndTheSlider) {
  // 150 paths are three pages; the slots of pages two and three need no files to page through.
  QStringList paths;
  for (int i = 0; i < 150; ++i) paths << QStringLiteral("C:\\P%1.BMP").arg(i, 3, 10, QLatin1Char('0'));
  main = test::showList(paths);
  ASSERT_EQ(main->slidePage->value(), 1);
  // Sent to a focused slider, which would take them the other way round, and to a button.
  struct Step {
    Qt::Key key;
    QWidget* to;
    int page;
  };
  const Step steps[] = {
      {Qt::Key_PageUp, main->slidePage, 1},  // "<" is disabled on the first page
      {Qt::Key_PageDown, main->slidePage, 2}, {Qt::Key_PageDown, main->cmdLoad, 3},
      {Qt::Key_PageDown, main->cmdLoad, 3},  // and ">" on the last
      {Qt::Key_Home, main->slidePage, 1},     {Qt::Key_End, main->slidePage, 3},
      {Qt::Key_PageUp, main->cmdLoad, 2},     {Qt::Key_Home, main->cmdLoad, 1},
  };
  for (const Step& s : steps) {
    s.to->setFocus();
    QTest::keyClick(s.to, s.key);
    EXPECT_EQ(main->slidePage->value(), s.page) << QKeySequence(s.key).toString().toStdString();
    EXPECT_EQ(M::pageFirst, (s.page - 1) * 70 + 1);
  }
  // With no list the slider and the buttons are disabled, and so are the keys.
  main = test::showList({});
  const int shown = main->slidePage->value();
  for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home, Qt::Key_PageUp}) {
    QTest::keyClick(main->cmdLoad, key);
    EXPECT_EQ(main->slidePage->value(), shown);
    EXPECT_EQ(M::pageFirst, 1);
  }
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(KeysTest, TheViewersKeysPressItsButtonsWhenTheyAreEnabled) {
  page(3);
  bool viewed = false;
  when([] { return forms::frmPic().get(); },
       [&](Form* f) {
         auto* v = static_cast<frmPic*>(f);
         viewed = true;
         QTest::keyClick(v, Qt::Key_PageUp);  // "<" is disabled on slot 0
         EXPECT_EQ(M::picIndex, 0);
         QTest::keyClick(v, Qt::Key_PageDown);
         EXPECT_EQ(v->Caption(), "DaxRen - C:\\B.BMP");
         QTest::keyClick(v, Qt::Key_PageUp);
         EXPECT_EQ(v->Caption(), "DaxRen - C:\\A.BMP");
         QApplication::clipboard()->clear();
         QTest::keyClick(v, Qt::Key_C, Qt::ControlModifier);  // ClpBd
         EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(20, 10));
         bool named = false, asked = false;
         when([] { return forms::frmPicName().get(); },
              [&](Form* d) {
                named = true;
                EXPECT_EQ(static_cast<frmPicName*>(d)->Text1->toPlainText(), "C:\\A.BMP");
                QTest::keyClick(static_cast<frmPicName*>(d)->Text1, Qt::Key_Escape);
              });
         QTest::keyClick(v, Qt::Key_F2);  // Name
         when([] { return forms::frmPicDelete().get(); },
              [&](Form* d) {
                asked = true;
                QTest::keyClick(d, Qt::Key_Escape);  // No
              });
         QTest::keyClick(v, Qt::Key_Delete);
         EXPECT_TRUE(named);
         EXPECT_TRUE(asked);
         QTest::keyClick(v, Qt::Key_Escape);
       });
  QTest::mouseClick(main->Image1[0], Qt::LeftButton);
  EXPECT_TRUE(viewed);
  EXPECT_TRUE(QFile::exists(tmp.filePath("a.bmp")));
  EXPECT_TRUE(log.messages.empty());
}
