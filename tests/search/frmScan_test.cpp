// The search dialog through the main window's search button: its first and later openings,
// the Go rules, the drive fall-back, a search, Stop, and what the wall shows afterwards.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/forms.h"
#include "runtime/dirlistbox.h"
#include "runtime/drivelistbox.h"
#include "runtime/runtime.h"
#include "runtime/twipsgeometry.h"
#include "sample_pictures.h"
#include "search/frmScan.h"
#include "state/Module1.h"
#include "testutil.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

using namespace daxren;
namespace M = daxren::Module1;

namespace {

// Members are destroyed in reverse order: drives first waits for background decodes and puts the
// default map back, then tmp deletes the folders, then the log stops recording, and program closes
// the windows last.
struct SearchTest : ::testing::Test {
  test::ProgramScope program;
  test::MessageLog log;
  QTemporaryDir tmp;
  std::unique_ptr<test::DriveMapScope> drives;
  frmMain* main = nullptr;

  void SetUp() override {
    test::makeDir(tmp.path(), "c");
    test::makeDir(tmp.path(), "d/Scans");
    fs::DriveMap map;
    map.add('C', tmp.filePath("c"), "cdrive");
    map.add('D', tmp.filePath("d"), "ddrive");
    // This folder is never created, which is what makes e: a drive that is not ready.
    map.add('E', tmp.filePath("missing"));
    drives = std::make_unique<test::DriveMapScope>(map);
    forms::frmMain()->Show();
    main = forms::frmMain().get();
  }
  // Runs before program closes the windows, so a yield then cannot call a hook whose captured
  // locals went with the test body.
  void TearDown() override { Runtime::instance().setYieldHook(nullptr); }

  // n small pictures in C:\<folder>, named <prefix>001.bmp ...
  void pictures(const QString& folder, int n, const QString& prefix = "p") {
    const QByteArray bmp = test::samples::encode(test::samples::filled(8, 6, Qt::red), "BMP");
    for (int i = 1; i <= n; ++i)
      test::writeFile(tmp.filePath("c"), folder + "/" + prefix + QString("%1.bmp").arg(i, 3, 10, QLatin1Char('0')),
                      bmp);
  }
  // Presses the search button; `inside` runs while the dialog is up (it must end it, by Go or
  // otherwise; if it does not, the dialog is hidden so that the test goes on).
  void search(const std::function<void(frmScan*)>& inside) {
    // The timer is started before the click because the click returns only when the dialog has
    // closed; the dialog's own event loop fires it.
    QTimer::singleShot(0, [inside] {
      frmScan* s = forms::frmScan().get();
      inside(s);
      if (s->isVisible()) s->Hide();
    });
    main->cmdLoad->click();
  }
};

}  // namespace

TEST_F(SearchTest, TheFirstOpeningStartsOnDriveCWithNothingTicked) {
  search([this](frmScan* s) {
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(s->Caption(), "DaxRen - Image Search");
    EXPECT_FLOAT_EQ(s->ScaleWidth(), 6510);
    EXPECT_FLOAT_EQ(s->ScaleHeight(), 2850);
    EXPECT_EQ(s->Drive1->Drive(), "c: [cdrive]");
    EXPECT_EQ(s->Dir1->Path(), "C:\\");
    EXPECT_EQ(s->Label1->text(), "Path: C:\\");
    for (QCheckBox* b : s->Option1) EXPECT_FALSE(b->isChecked());
    EXPECT_TRUE(s->chkSubDir->isChecked());
    EXPECT_FALSE(s->cmdOK->isEnabled());
    EXPECT_EQ(s->cmdOK->text(), "Go");
    EXPECT_EQ(s->cmdOK->toolTip(), "Begin serach");
    EXPECT_FALSE(s->ProgressBar1->isVisible());
    // The type boxes spread over the window's width: 120 + (width - 120) / 7 x i, 800 x 300.
    for (int i = 0; i < 6; ++i) {
      // For a width of 6510 the step is (6510 - 120) / 7, about 913, so the boxes start at 120,
      // 1033 and so on up to about 4684. The tolerance of 15 twips is one pixel.
      EXPECT_NEAR(twips::left(s->Option1[i]), 120 + (s->Width() - 120) / 7 * i, 15) << i;
      EXPECT_NEAR(twips::width(s->Option1[i]), 800, 15);
      EXPECT_NEAR(twips::height(s->Option1[i]), 300, 15);
    }
    EXPECT_NEAR(twips::width(s->chkAll), 800, 15);
    EXPECT_NEAR(twips::left(s->chkAll), 5760, 15);
    EXPECT_EQ(s->Option1[5]->toolTip(), "Search for Windows Metafiles");
    // Centred on the main window.
    EXPECT_NEAR(s->Left() + s->Width() / 2, main->Left() + main->Width() / 2, 15);
    EXPECT_NEAR(s->Top() + s->Height() / 2, main->Top() + main->Height() / 2, 15);
  });
  EXPECT_FALSE(forms::frmScan()->isVisible());
}

TEST_F(SearchTest, WmfCountsForTheTypeBoxesButNotForTheListsAndChkAllTicksEverything) {
  search([](frmScan* s) {
    s->Option1[5]->click();  // wmf alone
    EXPECT_TRUE(s->cmdOK->isEnabled());
    // Only Option1[0] to Option1[4] count in this rule, so Go goes off while wmf is still ticked.
    s->Dir1->setPath("D:\\Scans");  // a change of folder applies the five-box rule
    EXPECT_FALSE(s->cmdOK->isEnabled());
    EXPECT_EQ(s->Label1->text(), "Path: D:\\Scans");
    // Unticked and ticked again: a click applies the rule of the boxes themselves, which counts
    // wmf too, so Go comes back.
    s->Option1[5]->click();
    s->Option1[5]->click();
    EXPECT_TRUE(s->cmdOK->isEnabled());
    s->Option1[5]->click();
    EXPECT_FALSE(s->cmdOK->isEnabled());

    s->chkAll->click();
    for (QCheckBox* b : s->Option1) EXPECT_TRUE(b->isChecked());
    EXPECT_TRUE(s->cmdOK->isEnabled());
    s->chkAll->click();
    for (QCheckBox* b : s->Option1) EXPECT_FALSE(b->isChecked());
    EXPECT_FALSE(s->cmdOK->isEnabled());
  });
}

TEST_F(SearchTest, ADriveThatIsNotReadyFallsBackToC) {
  search([](frmScan* s) {
    s->Option1[0]->click();
    s->Drive1->setCurrentIndex(1);  // d: as the user picks it
    EXPECT_EQ(s->Dir1->Path(), "D:\\");
    s->Drive1->setCurrentIndex(2);  // e: is not ready
    EXPECT_EQ(s->Drive1->Drive(), "c: [cdrive]");
    EXPECT_EQ(s->Dir1->Path(), "C:\\");
    EXPECT_EQ(s->Label1->text(), "Path: C:\\");
    EXPECT_TRUE(s->cmdOK->isEnabled());
  });
}

TEST_F(SearchTest, GoSearchesAndTheWallShowsTheFirstPageAndASecondOpeningKeepsTheChoices) {
  pictures("Pics", 60);
  pictures("Pics/More", 20, "q");
  test::writeFile(tmp.filePath("c"), "Pics/notes.txt", "no picture");
  search([](frmScan* s) {
    // Lower case here, yet scanRoot below and the second opening give the folder as it is spelled
    // on disk, C:\Pics.
    s->Dir1->setPath("c:\\pics");
    s->Option1[0]->click();
    s->chkSubDir->setChecked(true);
    ASSERT_TRUE(s->cmdOK->isEnabled());
    s->cmdOK->click();
  });
  EXPECT_FALSE(forms::frmScan()->isVisible());
  EXPECT_EQ(M::picCount, 80);
  EXPECT_EQ(M::scanRoot, "C:\\Pics");
  EXPECT_EQ(main->Label1->text(), "1 to 70 of 80");
  EXPECT_EQ(main->Image1[0]->Tag, "C:\\PICS\\P001.BMP");
  // Slots count from 0 and a folder's own pictures come before its subfolder's: slots 0 to 59 hold
  // P001 to P060, so slot 60 holds entry 61, the first of More.
  EXPECT_EQ(main->Image1[60]->Tag, "C:\\PICS\\MORE\\Q001.BMP");
  EXPECT_TRUE(main->cmdNext->isEnabled());
  EXPECT_EQ(main->slidePage->maximum(), 3);

  search([](frmScan* s) {
    EXPECT_EQ(s->Dir1->Path(), "C:\\Pics");
    EXPECT_EQ(s->Drive1->Drive(), "c: [cdrive]");
    EXPECT_TRUE(s->Option1[0]->isChecked());
    EXPECT_TRUE(s->cmdOK->isEnabled());
    EXPECT_EQ(s->cmdOK->text(), "Go");
    EXPECT_EQ(s->Label1->text(), "Path: C:\\Pics");
    // Nothing else is set: folder and type come from the first search. Without subfolders the 20
    // in More drop out, 80 - 20 = 60.
    s->chkSubDir->setChecked(false);
    s->cmdOK->click();
  });
  EXPECT_EQ(M::picCount, 60);
  EXPECT_EQ(main->Label1->text(), "1 to 60 of 60");
}

TEST_F(SearchTest, StopHidesTheDialogAtOnceAndTheWallShowsWhatWasFoundSorted) {
  // Six folders of three make 18 pictures, the number a search that ran to its end would reach.
  for (const char* f : {"A", "B", "C", "D", "E", "F"}) pictures(f, 3, QString(f).toLower());
  int yields = 0;
  bool hiddenAtOnce = false;
  Runtime::instance().setYieldHook([&] {
    // Acts on the fourth yield alone, since later ones must not press the button again. By then
    // the search must be under way, which the Stop caption confirms.
    if (++yields != 4) return;
    frmScan* s = forms::frmScan().get();
    EXPECT_EQ(s->cmdOK->text(), "Stop");
    s->cmdOK->click();
    // Read inside the hook, before control returns to the search, so it shows that the click
    // itself hid the dialog.
    hiddenAtOnce = !s->isVisible();
  });
  search([](frmScan* s) {
    s->Option1[0]->click();
    s->cmdOK->click();
  });
  EXPECT_TRUE(hiddenAtOnce);
  ASSERT_GT(M::picCount, 0);
  EXPECT_LT(M::picCount, 18);
  QStringList found;
  for (int i = 1; i <= M::picCount; ++i) found << M::picList[i];
  QStringList sorted = found;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(found, sorted);
  // The stop falls between the two: A was already searched, F not yet reached.
  EXPECT_TRUE(found.contains("C:\\A\\A001.BMP"));
  EXPECT_FALSE(found.contains("C:\\F\\F001.BMP"));
  EXPECT_EQ(main->Label1->text(), QString("1 to %1 of %1").arg(M::picCount));
}

TEST_F(SearchTest, ASearchThatFindsNothingEmptiesAFilledWallButLeavesAnEmptyOneAlone) {
  pictures("Pics", 3);
  auto goFor = [this](const char* folder) {
    search([folder](frmScan* s) {
      s->Dir1->setPath(folder);
      // The dialog keeps its ticks between openings, and a second click would clear the box.
      if (!s->Option1[0]->isChecked()) s->Option1[0]->click();
      s->cmdOK->click();
    });
  };
  // A marker: if it is still there after a search, the wall was not loaded again.
  main->Label1->setText("untouched");
  goFor("C:\\");
  EXPECT_EQ(main->Label1->text(), "1 to 3 of 3");
  test::makeDir(tmp.filePath("c"), "Empty");
  goFor("C:\\Empty");
  EXPECT_EQ(M::picCount, 0);
  // The list went from 3 to 0, so the wall is loaded once more to clear the old pictures; the
  // label becomes a single space.
  EXPECT_EQ(main->Label1->text(), " ");
  EXPECT_TRUE(main->Image1[0]->Tag.isEmpty());
  main->Label1->setText("untouched");
  goFor("C:\\Empty");
  EXPECT_EQ(main->Label1->text(), "untouched");  // nothing was loaded again
}

TEST_F(SearchTest, AFolderIsChosenWithTheKeysAlone) {
  pictures("Garden", 2);
  pictures("Attic", 1);
  search([](frmScan* s) {
    s->Dir1->setFocus();
    // The two letters have to work as one search for a name: ga leads to Garden and past Attic.
    QTest::keyClicks(s->Dir1, "ga");
    s->Option1[0]->click();  // Go is enabled now, and Enter must still only open the folder
    QTest::keyClick(s->Dir1, Qt::Key_Return);
    EXPECT_EQ(s->Dir1->Path(), "C:\\Garden");
    EXPECT_EQ(s->Label1->text(), "Path: C:\\Garden");
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(s->cmdOK->text(), "Go");
  });
}
