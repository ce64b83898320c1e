// A folder named on the command line: how the line is read, how a host folder becomes a drive
// path (or a reason why not), and Go! on the splash opening the search dialog on it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/forms.h"
#include "app/frmSplash.h"
#include "program/application.h"
#include "program/commandline.h"
#include "runtime/dirlistbox.h"
#include "runtime/drivelistbox.h"
#include "sample_pictures.h"
#include "search/frmScan.h"
#include "state/Module1.h"
#include "testutil.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

using namespace daxren;
namespace M = daxren::Module1;
using Action = CommandLine::Action;

// Each row checks all three fields, so a refused line must also come back with no folder: "/a"
// "/b" gives Usage and an empty folder, although "/a" alone would have been accepted. The {}
// entries are null strings, which Qt compares equal to empty ones.
TEST(CommandLineTest, ReadsOneFolderAndTheTwoOptions) {
  struct Case {
    QStringList args;
    Action action;
    QString folder;
    QString error;
  };
  const Case cases[] = {
      {{}, Action::Run, {}, {}},
      {{"/home/me/Pictures"}, Action::Run, "/home/me/Pictures", {}},
      {{"relative/folder"}, Action::Run, "relative/folder", {}},
      {{"-"}, Action::Run, "-", {}},  // a folder named "-"
      {{"--", "--help"}, Action::Run, "--help", {}},
      {{"--help"}, Action::Help, {}, {}},
      {{"/x", "--version"}, Action::Version, {}, {}},
      {{"--bogus", "--help"}, Action::Help, {}, {}},  // help wins wherever it stands
      {{"--bogus"}, Action::Usage, {}, "unknown option --bogus"},
      {{"-x", "/a"}, Action::Usage, {}, "unknown option -x"},
      {{"/a", "/b"}, Action::Usage, {}, "more than one folder given"},
      {{""}, Action::Usage, {}, "an empty folder name"},
  };
  for (const Case& c : cases) {
    const CommandLine got = parseCommandLine(c.args);
    EXPECT_EQ(got.action, c.action) << c.args.join(' ').toStdString();
    EXPECT_EQ(got.folder, c.folder) << c.args.join(' ').toStdString();
    EXPECT_EQ(got.error, c.error) << c.args.join(' ').toStdString();
  }
}

namespace {
// C: a folder, D: a volume mounted inside it (as /media/usb is inside /), E: not ready.
struct StartFolderTest : ::testing::Test {
  // Declared before drives, so it is destroyed after it: the folders outlive the scope object that
  // was given their paths.
  QTemporaryDir tmp;
  std::unique_ptr<test::DriveMapScope> drives;
  void SetUp() override {
    test::makeDir(tmp.path(), "c/Photos/Summer Trip");
    test::makeDir(tmp.path(), "c/media/usb/Scans");
    // D: lies inside C:'s tree, so a folder under media/usb could be written on either drive and
    // the lookup has to choose. E: points at a folder that is not created, so every lookup here
    // also meets a drive with nothing behind it.
    fs::DriveMap map;
    map.add('C', tmp.filePath("c"));
    map.add('D', tmp.filePath("c/media/usb"));
    map.add('E', tmp.filePath("missing"));
    drives = std::make_unique<test::DriveMapScope>(map);
  }
  // An empty rel gives the path of C:'s root with a slash at its end, so the rows that use c("")
  // also cover a trailing slash.
  QString c(const QString& rel) const { return tmp.filePath("c/" + rel); }
};
}  // namespace

TEST_F(StartFolderTest, AHostFolderBecomesTheDrivePathOfTheDriveThatHoldsItMostClosely) {
  ASSERT_TRUE(QFile::link(c("Photos/Summer Trip"), c("trip-link")));
  // The working folder belongs to the whole process, so it is kept here and put back after the
  // loop, before the temporary tree is deleted.
  const QString cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(c("Photos")));
  struct Case {
    QString host;
    QString drivePath;
  };
  const Case cases[] = {
      {c(""), "C:\\"},
      {c("Photos/Summer Trip"), "C:\\Photos\\Summer Trip"},
      {c("Photos/Summer Trip/"), "C:\\Photos\\Summer Trip"},
      {c("Photos/./../Photos"), "C:\\Photos"},
      {"Summer Trip", "C:\\Photos\\Summer Trip"},   // relative to the working folder
      {c("trip-link"), "C:\\Photos\\Summer Trip"},  // a link is followed to the folder itself
      {c("media/usb"), "D:\\"},
      {c("media/usb/Scans"), "D:\\Scans"},
      {c("media"), "C:\\media"},
  };
  for (const Case& k : cases) {
    // An exception leaving the loop would end the test body before the working folder is put back.
    // Caught here, it fails its own row and the other rows still run.
    try {
      EXPECT_EQ(fs::drivePathOfFolder(k.host), k.drivePath) << k.host.toStdString();
    } catch (const fs::FsError& e) {
      ADD_FAILURE() << k.host.toStdString() << ": " << e.what();
    }
  }
  QDir::setCurrent(cwd);
  // A name that is not UTF-8 keeps its bytes, so the search opens exactly that folder.
  const QByteArray latin1 = QFile::encodeName(tmp.filePath("c")) + "/Caf\xe9";
  test::makeDirRaw(latin1);
  test::RawTreeCleanup cleanup(latin1);  // QTemporaryDir leaves such names behind
  // The expected name goes through the same fs::hostName as the input, so the check holds however
  // that function represents the odd byte.
  EXPECT_EQ(fs::drivePathOfFolder(fs::hostName(latin1)), "C:\\" + fs::hostName("Caf\xe9"));
}

TEST_F(StartFolderTest, WhatIsNoReadableFolderOnADriveIsRefusedWithTheReason) {
  test::writeFile(c(""), "Photos/cat.jpg", "not really");
  test::makeDir(tmp.path(), "elsewhere");
  // A backslash is an ordinary character in a Linux file name but the separator in a drive path,
  // so C:\odd\name would mean a folder "name" inside "odd".
  test::makeDir(c(""), "odd\\name");
  struct Case {
    QString host;
    QString reason;
  };
  const Case cases[] = {
      {c("Photos/Winter"), "Path not found: " + c("Photos/Winter") + " (No such file or directory)"},
      {c("Photos/cat.jpg"), "Not a folder: " + c("Photos/cat.jpg")},
      {tmp.filePath("elsewhere"), "No drive holds the folder: " + tmp.filePath("elsewhere")},
      {c("odd\\name"), "Bad file name: " + c("odd\\name")},
      {"", "Path not found: "},
  };
  // Each bad folder is tried at both levels: drivePathOfFolder throws, and startFolderFor turns
  // the same failure into an empty path and a message ending in the reason.
  for (const Case& k : cases) {
    EXPECT_THROW(fs::drivePathOfFolder(k.host), fs::FsError) << k.host.toStdString();
    const StartFolder s = startFolderFor(k.host);
    EXPECT_TRUE(s.drivePath.isEmpty()) << k.host.toStdString();
    EXPECT_EQ(s.message, "DaxRen cannot open the folder it was given and starts without it.\n\n" + k.reason);
  }
  // A folder its user may not read.
  const QString locked = c("Photos/locked");
  test::makeDir(c(""), "Photos/locked");
  // Mode 0600: other users get nothing, and without the execute bit even the owner cannot enter
  // the folder.
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // QTemporaryDir makes its folder for the owner alone. Unless others may pass through it, the
  // ordinary user would be stopped there and the error would not be about the locked folder.
  QFile::setPermissions(tmp.path(), QFile::permissions(tmp.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
  EXPECT_TRUE(test::asOrdinaryUser([&] {
    try {
      fs::drivePathOfFolder(locked);
      return false;
    } catch (const fs::FsError& e) {
      return e.reason().startsWith("Cannot read folder: " + locked);
    }
  }));
  // The counterpart of the refusals: a good folder gives a path and no message.
  const StartFolder ok = startFolderFor(c("Photos"));
  EXPECT_EQ(ok.drivePath, "C:\\Photos");
  EXPECT_TRUE(ok.message.isEmpty());
}

namespace {
struct StartFolderWindowTest : test::WindowTest {
  // Presses Go! on a splash started with `folder`; `inside` runs while the search dialog is up.
  void goWith(const QString& folder, const std::function<void(frmScan*)>& inside) {
    startProgram(folder);
    // Set up before the click, because the dialog is open while the click is still being handled
    // and nothing after the click could reach it in time.
    test::whenVisible([] { return static_cast<QWidget*>(forms::frmScan().peek()); },
                      [inside] {
                        frmScan* s = forms::frmScan().get();
                        inside(s);
                        // The callback may have closed the dialog itself, as a click on OK does.
                        // Otherwise it is hidden here so that the click can return.
                        if (s->isVisible()) s->Hide();
                      });
    QTest::mouseClick(forms::frmSplash()->CmdGo, Qt::LeftButton);
    test::ProgramScope::settle();
    main = forms::frmMain().peek();
  }
};
}  // namespace

TEST_F(StartFolderWindowTest, GoOpensTheSearchDialogOnTheFolderAndGoFindsItsPictures) {
  const QByteArray bmp = test::samples::encode(test::samples::filled(8, 6, Qt::red), "BMP");
  // C: is the temporary folder itself in these tests. Three pictures lie under Trip, one of them
  // in a subfolder, and the one in Other would raise the count to 4 if the search began at the
  // root.
  for (const char* name : {"Trip/b.bmp", "Trip/a.bmp", "Trip/Day 2/c.bmp", "Other/x.bmp"})
    test::writeFile(tmp.path(), name, bmp);
  bool shown = false;
  goWith("C:\\Trip", [&](frmScan* s) {
    shown = true;
    EXPECT_TRUE(forms::frmMain()->isVisible());
    EXPECT_EQ(s->Drive1->Drive().left(2), "c:");
    EXPECT_EQ(s->Dir1->Path(), "C:\\Trip");
    EXPECT_EQ(s->Label1->text(), "Path: C:\\Trip");
    s->Option1[0]->click();  // bmp
    // A failed ASSERT in a lambda leaves only the lambda. goWith then hides the dialog, and the
    // checks after it still run.
    ASSERT_TRUE(s->cmdOK->isEnabled());
    s->cmdOK->click();
  });
  ASSERT_TRUE(shown);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(M::scanRoot, "C:\\Trip");
  EXPECT_EQ(M::picCount, 3);
  EXPECT_EQ(main->Label1->text(), "1 to 3 of 3");
  // b.bmp was written first, yet A.BMP must come first: the order comes from the names, with the
  // subfolder's picture after the folder's own. Tags hold the path in capitals.
  EXPECT_EQ(main->Image1[0]->Tag, "C:\\TRIP\\A.BMP");
  EXPECT_EQ(main->Image1[2]->Tag, "C:\\TRIP\\DAY 2\\C.BMP");
  EXPECT_TRUE(log.messages.empty());

  // Later openings are the search button's own: the folder is not forced again.
  bool again = false;
  // The timer can fire only once click() runs an event loop, so finding `again` set straight after
  // the click shows that the dialog was up inside it.
  QTimer::singleShot(0, [&] {
    frmScan* s = forms::frmScan().get();
    again = true;
    s->Dir1->setPath("C:\\Other");
    s->Hide();
  });
  main->cmdLoad->click();
  ASSERT_TRUE(again);
  // The dialog must still be on the folder chosen last time. If the start folder were applied at
  // each opening, this would read C:\Trip.
  QTimer::singleShot(0, [&] {
    EXPECT_EQ(forms::frmScan()->Dir1->Path(), "C:\\Other");
    forms::frmScan()->Hide();
  });
  main->cmdLoad->click();
}

TEST_F(StartFolderWindowTest, AFolderGoneBeforeGoIsReportedAndTheDialogOpensOnDriveC) {
  test::makeDir(tmp.path(), "Gone");
  bool shown = false;
  // Removed before the program starts. The drive path is handed over directly, without
  // startFolderFor, so the loss is first reported when Go! is pressed.
  ASSERT_TRUE(QDir(tmp.filePath("Gone")).removeRecursively());
  goWith("C:\\Gone", [&](frmScan* s) {
    shown = true;
    EXPECT_EQ(s->Dir1->Path(), "C:\\");
  });
  EXPECT_TRUE(shown);
  // ASSERT, not EXPECT, since the next lines index the first message.
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].text, "DaxRen cannot open the folder it was given.\n\nPath not found: C:\\Gone");
  EXPECT_EQ(log.messages[0].icon, MsgIcon::Exclamation);
}

TEST_F(StartFolderWindowTest, WithoutAFolderGoOpensOnlyTheMainWindow) {
  startProgram();
  QTest::mouseClick(forms::frmSplash()->CmdGo, Qt::LeftButton);
  test::ProgramScope::settle();
  ASSERT_TRUE(forms::frmMain().loaded());
  EXPECT_TRUE(forms::frmMain()->isVisible());
  // Not loaded is a stronger check than not visible: the search form must not even have been
  // created.
  EXPECT_FALSE(forms::frmScan().loaded());
}
