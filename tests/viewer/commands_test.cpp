// The viewer's file commands: each dialog opened in its place, and what the viewer does after.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "app/forms.h"
#include "desktop/screen.h"
#include "dialogs/frmPicDelete.h"
#include "dialogs/frmPicMove.h"
#include "dialogs/frmPicName.h"
#include "runtime/dirlistbox.h"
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

struct CommandsTest : test::WindowTest {
  // A page of n small pictures A.BMP, B.BMP, ... in C:\; the viewer opened on `slot`.
  void SetUp() override {
    forms::frmMain()->Show();
    main = forms::frmMain().get();
  }
  void page(int n) {
    QStringList paths;
    for (int i = 0; i < n; ++i) {
      const QString name = QString(QChar('a' + i)) + ".bmp";
      test::writeFile(tmp.path(), name, encode(filled(20 + i, 10, Qt::darkGreen), "BMP"));
      paths << "C:\\" + name.toUpper();
    }
    test::showList(paths);
  }
  void view(int slot, const std::function<void(frmPic*)>& inside) { test::viewSlot(slot, inside); }
  // Arranges `answer` for the dialog that the next command opens.
  template <class Dialog>
  static void when(FormRef<Dialog>& (*ref)(), std::function<void(Dialog*)> answer) {
    test::whenVisible([ref] { return static_cast<QWidget*>(ref().get()); }, [ref, answer] { answer(ref().get()); });
  }
};

}  // namespace

TEST_F(CommandsTest, DeleteInTheMiddleShowsTheNextPictureAndAtTheEndTheViewerHides) {
  page(3);
  view(1, [&](frmPic* v) {
    when<frmPicDelete>(forms::frmPicDelete, [](frmPicDelete* d) { d->OKButton->click(); });
    v->cmdDelete->click();
    EXPECT_FALSE(QFile::exists(tmp.filePath("b.bmp")));
    EXPECT_TRUE(v->isVisible());
    EXPECT_EQ(M::picIndex, 2);
    EXPECT_EQ(v->Caption(), "DaxRen - C:\\C.BMP");
    // Now at the last filled slot, Next is disabled: a delete leaves nothing to show.
    EXPECT_FALSE(v->cmdNext->isEnabled());
    when<frmPicDelete>(forms::frmPicDelete, [](frmPicDelete* d) { d->OKButton->click(); });
    v->cmdDelete->click();
    EXPECT_FALSE(v->isVisible());
    EXPECT_FALSE(QFile::exists(tmp.filePath("c.bmp")));
  });
  EXPECT_FALSE(forms::frmPic()->isVisible());
}

TEST_F(CommandsTest, TheOnlyPictureAtSlotZeroWalksTo69AndHides) {
  page(1);
  view(0, [&](frmPic* v) {
    when<frmPicDelete>(forms::frmPicDelete, [](frmPicDelete* d) { d->OKButton->click(); });
    v->cmdDelete->click();
    EXPECT_FALSE(v->isVisible());
    EXPECT_EQ(M::picIndex, 69);
  });
}

TEST_F(CommandsTest, NoAndCancelLeaveTheViewerOnThePictureAndACopyKeepsTheSlot) {
  page(2);
  view(0, [&](frmPic* v) {
    when<frmPicDelete>(forms::frmPicDelete, [](frmPicDelete* d) { d->CancelButton->click(); });
    v->cmdDelete->click();
    when<frmPicMove>(forms::frmPicMove, [](frmPicMove* d) { d->cmdCancel->click(); });
    v->cmdMove->click();
    EXPECT_TRUE(v->isVisible());
    EXPECT_EQ(M::picIndex, 0);
    EXPECT_TRUE(v->cmdDelete->isEnabled());
    // A copy into another folder: the slot stays, and the border the dialog gave back stays.
    test::makeDir(tmp.path(), "copies");
    when<frmPicMove>(forms::frmPicMove, [](frmPicMove* d) {
      EXPECT_EQ(d->Tag, "C");
      d->Dir1->setPath("C:\\copies");
      d->cmdOK->click();
    });
    v->cmdCopy->click();
    test::ProgramScope::settle();
    EXPECT_TRUE(QFile::exists(tmp.filePath("copies/a.bmp")));
    EXPECT_TRUE(QFile::exists(tmp.filePath("a.bmp")));
    EXPECT_EQ(forms::frmMain()->Image1[0]->Tag, "C:\\A.BMP");
    EXPECT_TRUE(forms::frmMain()->Image1[0]->border());
    EXPECT_TRUE(v->isVisible());
  });
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(CommandsTest, AMoveSteppingOnAndTheDialogsPlaceUnderTheButton) {
  page(2);
  test::makeDir(tmp.path(), "moved");
  view(0, [&](frmPic* v) {
    const float left = twips::left(v->cmdMove);
    const float top = M::titleHeight + twips::top(v->cmdMove) + twips::height(v->cmdMove);
    when<frmPicMove>(forms::frmPicMove, [left, top](frmPicMove* d) {
      EXPECT_EQ(d->Tag, "M");
      EXPECT_NEAR(d->Left(), left, 15);
      EXPECT_NEAR(d->Top(), top, 15);
      d->Dir1->setPath("C:\\moved");
      d->cmdOK->click();
    });
    v->cmdMove->click();
    EXPECT_TRUE(QFile::exists(tmp.filePath("moved/a.bmp")));
    EXPECT_EQ(M::picIndex, 1);
    EXPECT_EQ(v->Caption(), "DaxRen - C:\\B.BMP");
    EXPECT_TRUE(v->cmdMove->isEnabled());
  });
}

// The viewer stands at the work area's corner, wherever that is on the desktop; a dialog opens
// just below its button there, and one that would pass the work area's edge is held within it.
TEST_F(CommandsTest, TheDialogsOpenUnderTheirButtonsOnTheScreenAndWithinTheWorkArea) {
  for (const WorkArea wa : {WorkArea{100, 50, 1900, 1050}, WorkArea{1920, 30, 2300, 1080}}) {
    setWorkAreaOverride(wa);
    forms::frmMain()->measureWorkArea();
    page(2);
    view(0, [&](frmPic* v) {
      EXPECT_FLOAT_EQ(v->Left(), wa.left * 15.0f);
      const float left = v->Left() + twips::left(v->cmdDelete);
      const float top = v->Top() + M::titleHeight + twips::top(v->cmdDelete) + twips::height(v->cmdDelete);
      when<frmPicDelete>(forms::frmPicDelete, [&](frmPicDelete* d) {
        const QRect outer = d->frameGeometry();
        const QRect area(wa.left, wa.top, wa.right - wa.left, wa.bottom - wa.top);
        EXPECT_TRUE(area.contains(outer)) << outer.x() << "," << outer.y() << " " << outer.width();
        if (left + d->Width() <= wa.right * 15.0f)
          EXPECT_NEAR(d->Left(), left, 15);
        else
          EXPECT_FLOAT_EQ(d->Left() + d->Width(), wa.right * 15.0f);  // held at the edge
        EXPECT_NEAR(d->Top(), top, 15);
        d->CancelButton->click();
      });
      v->cmdDelete->click();
    });
  }
}

TEST_F(CommandsTest, ARenameAtTheLastFilledSlotHidesTheViewerThroughTheActivationRule) {
  page(2);
  view(1, [&](frmPic* v) {
    forms::frmPicName()->cmdReName->hide();  // as a page load leaves them
    when<frmPicName>(forms::frmPicName, [](frmPicName* n) {
      EXPECT_TRUE(n->cmdReName->isVisible());
      EXPECT_TRUE(n->cmdClose->isVisible());
      EXPECT_EQ(n->Text1->toPlainText(), "C:\\B.BMP");
      EXPECT_FLOAT_EQ(n->Left(), float(M::workLeft));
      n->Text1->setPlainText("C:\\RENAMED.BMP");
      n->cmdReName->click();
    });
    v->cmdName->click();
    // No step and no SetFileButtons: the viewer still shows the old picture here...
    EXPECT_TRUE(v->isVisible());
    EXPECT_EQ(v->Caption(), "DaxRen - C:\\B.BMP");
    // ...until its activation rule, after this handler, finds the slot emptied.
    ASSERT_TRUE(QTest::qWaitFor([v] { return !v->isVisible(); }, 2000));
  });
  EXPECT_TRUE(QFile::exists(tmp.filePath("RENAMED.BMP")));
  EXPECT_FALSE(QFile::exists(tmp.filePath("b.bmp")));
}

TEST_F(CommandsTest, TheClipboardHoldsTheShownPicture) {
  page(1);
  QApplication::clipboard()->setText("left over");
  view(0, [&](frmPic* v) {
    v->cmdClpBd->click();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasImage());
    EXPECT_FALSE(data->hasText());
    EXPECT_EQ(qvariant_cast<QImage>(data->imageData()).size(), QSize(20, 10));
  });
}

TEST_F(CommandsTest, PicturesWhoseNamesAreNotUtf8AreShownCopiedDeletedAndRenamed) {
  const QByteArray root = QFile::encodeName(tmp.path());
  const test::RawTreeCleanup cleanup(root);
  test::writeRaw(root + "/caf\xE9.bmp", encode(filled(30, 10, Qt::darkGreen), "BMP"));
  test::writeRaw(root + "/\xFF.bmp", encode(filled(31, 10, Qt::darkGreen), "BMP"));
  test::makeDirRaw(root + "/\xFE");
  const QString e9 = QChar(0xDCE9), ff = QChar(0xDCFF), fe = QChar(0xDCFE);
  // As the search lists them.
  test::showList({"C:\\CAF" + e9 + ".BMP", "C:\\" + ff + ".BMP"});
  // Shown with U+FFFD for the byte, while the slot keeps the path that names the file.
  EXPECT_EQ(main->Image1[1]->toolTip(), "C:\\\uFFFD.BMP  (click to view)");
  EXPECT_EQ(main->Image1[1]->Tag, "C:\\" + ff + ".BMP");
  view(0, [&](frmPic* v) {
    EXPECT_EQ(v->Caption(), "DaxRen - C:\\CAF\uFFFD.BMP");
    EXPECT_EQ(v->Picture1->picture().size(), QSize(30, 10));  // the picture, not the placeholder
    when<frmPicMove>(forms::frmPicMove, [fe](frmPicMove* d) {
      d->Dir1->setPath("C:\\" + fe);
      d->cmdOK->click();
    });
    v->cmdCopy->click();
    test::ProgramScope::settle();
    when<frmPicDelete>(forms::frmPicDelete, [](frmPicDelete* d) { d->OKButton->click(); });
    v->cmdDelete->click();
    EXPECT_EQ(v->Caption(), "DaxRen - C:\\\uFFFD.BMP");
    EXPECT_EQ(v->Picture1->picture().size(), QSize(31, 10));
    when<frmPicName>(forms::frmPicName, [ff](frmPicName* n) {
      EXPECT_EQ(n->Text1->toPlainText(), "C:\\" + ff + ".BMP");
      n->Text1->setPlainText(QString::fromUtf8("C:\\ÿ.bmp"));
      n->cmdReName->click();
    });
    v->cmdName->click();
    ASSERT_TRUE(QTest::qWaitFor([v] { return !v->isVisible(); }, 2000));
  });
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(test::entriesRaw(root), QList<QByteArray>({"\xC3\xBF.bmp", "\xFE"}));
  EXPECT_EQ(test::entriesRaw(root + "/\xFE"), QList<QByteArray>({"caf\xE9.bmp"}));
}

// Names that differ only in case are two pictures: the same upper-case path on two slots, each
// slot showing, opening and acting on its own file; twin folders keep theirs apart.
TEST_F(CommandsTest, TwinsByCaseAreTwoPicturesEachShownAndActedOnByItself) {
  const struct {
    const char* file;
    QColor colour;
  } twins[] = {{"Cat.bmp", Qt::red}, {"cat.bmp", Qt::blue}, {"PICS/b.bmp", Qt::green}, {"Pics/b.bmp", Qt::yellow}};
  for (const auto& t : twins) test::writeFile(tmp.path(), t.file, encode(filled(20, 10, t.colour), "BMP"));
  // As the search leaves them: one shown path, each entry's own file.
  const QStringList shown = {"C:\\CAT.BMP", "C:\\CAT.BMP", "C:\\PICS\\B.BMP", "C:\\PICS\\B.BMP"};
  const QStringList files = {"C:\\Cat.bmp", "C:\\cat.bmp", "C:\\PICS\\b.bmp", "C:\\Pics\\b.bmp"};
  for (int i = 0; i < 4; ++i) {
    M::picList[i + 1] = shown[i];
    M::picFile[i + 1] = files[i];
  }
  M::picCount = 4;
  M::listPos = 0;
  main->DisplayPics();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(main->Image1[i]->Tag, shown[i]);
    EXPECT_EQ(main->Image1[i]->picture().pixelColor(5, 5), twins[i].colour);
  }
  // The viewer shows each twin's own picture, also when opened on one after the other.
  for (const int slot : {0, 1, 3, 2}) {
    view(slot, [&](frmPic* v) {
      EXPECT_EQ(v->Caption(), "DaxRen - " + shown[slot]);
      EXPECT_EQ(v->Picture1->picture().pixelColor(5, 5), twins[slot].colour) << slot;
    });
  }
  // Delete on the second slot deletes that file only.
  view(1, [&](frmPic* v) {
    when<frmPicDelete>(forms::frmPicDelete, [](frmPicDelete* d) { d->OKButton->click(); });
    v->cmdDelete->click();
  });
  EXPECT_FALSE(QFile::exists(tmp.filePath("cat.bmp")));
  EXPECT_TRUE(QFile::exists(tmp.filePath("Cat.bmp")));
  // Copy from the fourth slot copies the picture of its own folder.
  test::makeDir(tmp.path(), "out");
  M::lastMoveDir = "C:\\out";
  view(3, [&](frmPic* v) {
    when<frmPicMove>(forms::frmPicMove, [](frmPicMove* d) { d->cmdOK->click(); });
    v->cmdCopy->click();
  });
  EXPECT_EQ(test::readFile(tmp.filePath("out/b.bmp")), test::readFile(tmp.filePath("Pics/b.bmp")));
  EXPECT_TRUE(log.messages.empty());
}
