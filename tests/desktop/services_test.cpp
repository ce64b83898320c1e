// Screen, clipboard, fonts and the message service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QMimeData>

#include "desktop/clipboard.h"
#include "desktop/screen.h"
#include "runtime/messagebox.h"
#include "testutil.h"

using namespace daxren;

TEST(Screen, WorkAreaIsThePrimaryScreensAvailableGeometryAndAFailedQueryGivesNothing) {
  const auto wa = queryWorkArea();
  ASSERT_TRUE(wa.has_value());
  EXPECT_EQ(wa->left, 0);
  EXPECT_EQ(wa->top, 0);
  EXPECT_EQ(wa->right, 1920);
  EXPECT_EQ(wa->bottom, 1080);
  // An empty WorkArea optional stands in for a query that fails, while the nullopt below takes the
  // override away and lets the real query answer again. The override outlives this call, so it has
  // to be lifted before the test ends or later queries would fail too.
  setWorkAreaOverride(std::optional<WorkArea>());
  EXPECT_FALSE(queryWorkArea().has_value());
  setWorkAreaOverride(std::nullopt);
  EXPECT_TRUE(queryWorkArea().has_value());
}

// How each kind of desktop tells its panels apart, on the monitors users set up. Root pixels.
TEST(Screen, AMonitorsWorkAreaIsItLessThePanelsOnIt) {
  // Right and bottom are exclusive, so neighbouring monitors share the number 1920 or 1080. The
  // start and end of a strut are inclusive, hence 1919 and 1079 below.
  const WorkArea left{0, 0, 1920, 1080}, right{1920, 0, 3840, 1080};
  const WorkArea top{0, 0, 1920, 1080}, below{0, 1080, 1920, 2160};
  const auto strut = [](Strut s) { return s; };
  // A bottom panel on the left monitor only, a dock on the right monitor's left edge (inner edge).
  const Strut bottomOfLeft = strut({.bottom = 40, .bottomStartX = 0, .bottomEndX = 1919});
  // A strut's depth counts from the edge of the whole root, not of the monitor: a dock 48 wide on
  // the right monitor reaches 1920 + 48 = 1968.
  const Strut dockOnRight = strut({.left = 1920 + 48, .leftStartY = 0, .leftEndY = 1079});
  // A bar along the top of the lower monitor, and one of the old kind over the whole top edge.
  const Strut barOnBelow = strut({.top = 1080 + 30, .topStartX = 0, .topEndX = 1919});
  // No start or end is given, and the strut then counts along the whole edge.
  const Strut oldTopBar{.top = 24};
  // In a report, a bare {} in the fourth place means that no window list could be had, while an
  // empty vector means a list without panels.
  struct Case {
    const char* what;
    WorkArea monitor;
    DesktopReport report;
    WorkArea expected;
  } cases[] = {
      {"published per monitor",
       right,
       {3840, 1080, {{0, 0, 1920, 1040}, {1968, 30, 3840, 1080}}, {}, {}},
       {1968, 30, 3840, 1080}},
      {"one monitor: the window manager's work area",
       {0, 0, 1920, 1080},
       {1920, 1080, {}, std::vector<Strut>{}, WorkArea{48, 30, 1920, 1080}},
       {48, 30, 1920, 1080}},
      {"bottom panel, its monitor",
       left,
       {3840, 1080, {}, std::vector{bottomOfLeft, dockOnRight}, {}},
       {0, 0, 1920, 1040}},
      {"inner-edge dock, its monitor",
       right,
       {3840, 1080, {}, std::vector{bottomOfLeft, dockOnRight}, {}},
       {1968, 0, 3840, 1080}},
      {"stacked: the bar on the lower monitor",
       below,
       {1920, 2160, {}, std::vector{barOnBelow}, {}},
       {0, 1110, 1920, 2160}},
      {"stacked: the upper monitor untouched", top, {1920, 2160, {}, std::vector{barOnBelow}, {}}, top},
      {"an old-style strut spans its edge", top, {1920, 2160, {}, std::vector{oldTopBar}, {}}, {0, 24, 1920, 1080}},
      {"no window list: the work area clipped",
       right,
       {3840, 1080, {}, {}, WorkArea{0, 30, 3840, 1040}},
       {1920, 30, 3840, 1040}},
      {"a strut over the whole monitor is no panel",
       left,
       {3840, 1080, {}, std::vector{strut({.bottom = 5000, .bottomStartX = 0, .bottomEndX = 1919})}, {}},
       left},
      {"a published area off the monitor is not its",
       left,
       {3840, 1080, {{1920, 0, 3840, 1040}}, std::vector<Strut>{}, {}},
       left},
      {"nothing published", right, {3840, 1080, {}, {}, {}}, right},
  };
  // With both panels on the root, the left monitor ends at 1080 - 40 = 1040. The dock's strut,
  // 1968 deep from the root's left edge, would cover that monitor whole, so it is not counted
  // there. On the right monitor the same strut leaves 1968 to 3840, and the bottom panel, ending
  // at x 1919, does not touch it.
  for (const Case& c : cases) EXPECT_EQ(monitorWorkArea(c.monitor, c.report), c.expected) << c.what;
}

// A monitor at twice the scale beside one at 1: Qt keeps the corner and halves the size.
TEST(Screen, DevicePixelsOfAMonitorAtAnotherScaleAreLogicalFromItsCorner) {
  // Only the distance from the monitor's corner is divided by the scale; the corner itself is
  // kept. In the last case x 3900 is 60 past 3840, so it becomes 3840 + 30 = 3870, and 5760
  // becomes 3840 + 960 = 4800.
  EXPECT_EQ(toLogical({0, 0, 3840, 2120}, 0, 0, 2.0), (WorkArea{0, 0, 1920, 1060}));
  EXPECT_EQ(toLogical({3840, 30, 5760, 1080}, 3840, 0, 1.0), (WorkArea{3840, 30, 5760, 1080}));
  EXPECT_EQ(toLogical({3900, 60, 5760, 2160}, 3840, 0, 2.0), (WorkArea{3870, 30, 4800, 1080}));
}

TEST(Screen, AWindowIsHeldWithinAnAreaAsLittleAsItTakes) {
  const WorkArea area{100, 50, 1100, 850};
  EXPECT_EQ(heldWithin({200, 100, 500, 300}, area), (WorkArea{200, 100, 500, 300}));     // inside: stays
  // The window keeps its size of 400 by 200 and moves 200 left and 50 up, just enough to bring
  // 1300 to 1100 and 900 to 850.
  EXPECT_EQ(heldWithin({900, 700, 1300, 900}, area), (WorkArea{700, 650, 1100, 850}));   // past the corner
  EXPECT_EQ(heldWithin({0, 0, 300, 200}, area), (WorkArea{100, 50, 400, 250}));          // before it
  // At 1200 by 1000 it cannot fit in 1000 by 800. It is not shrunk: its top left corner is kept in
  // the area and the excess runs out at the right and bottom.
  EXPECT_EQ(heldWithin({500, 500, 1700, 1500}, area), (WorkArea{100, 50, 1300, 1050}));  // larger: at its corner
}

TEST(Clipboard, HoldsThePictureAndNothingElse) {
  // Text is put there first, so that the check for no text shows the picture replacing the old
  // contents and not joining them.
  QApplication::clipboard()->setText(QStringLiteral("left over"));
  QImage img(30, 20, QImage::Format_RGB32);
  img.fill(Qt::magenta);
  putPictureOnClipboard(img);
  const QMimeData* m = QApplication::clipboard()->mimeData();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->hasImage());
  EXPECT_FALSE(m->hasText());
  // QImage's comparison also looks at the format, so the picture is brought back to RGB32 before
  // it is compared.
  EXPECT_EQ(qvariant_cast<QImage>(m->imageData()).convertToFormat(QImage::Format_RGB32), img);
}

TEST(Fonts, DesignFacesResolveToMetricCompatibleFacesWithoutRenamingThem) {
  struct Case {
    const char* design;
    const char* installed;
  };
  for (const Case c :
       {Case{"Arial", "Liberation Sans"}, {"MS Sans Serif", "Liberation Sans"}, {"MS Serif", "Liberation Serif"}}) {
    QFont f(QString::fromLatin1(c.design), 12);
    // QFont::family() gives the name that was asked for, QFontInfo the face that was matched. The
    // first must stay the design's name while the second is the substitute, which has to be
    // installed where the test runs.
    EXPECT_EQ(f.family(), QString::fromLatin1(c.design));
    EXPECT_EQ(QFontInfo(f).family(), QString::fromLatin1(c.installed)) << c.design;
  }
}

TEST(Messages, TitleDefaultsToTheApplicationTitle) {
  test::MessageLog log;
  MsgBox(QStringLiteral("Call to SystemParametersInfo failed!"));
  MsgBox(QStringLiteral("Error: Image Delete failed"), MsgIcon::Exclamation, QStringLiteral("DaxRen - Image Delete"));
  // Stops the test here if a message is missing, since the lines below index the log.
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[0].title, QStringLiteral("DaxRen"));
  EXPECT_EQ(log.messages[0].icon, MsgIcon::None);
  EXPECT_EQ(log.messages[1].title, QStringLiteral("DaxRen - Image Delete"));
  EXPECT_EQ(log.messages[1].icon, MsgIcon::Exclamation);
}
