// Screen, clipboard, fonts and the message service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QMimeData>

#include "platform/clipboard.h"
#include "platform/messagebox.h"
#include "platform/screen.h"
#include "testutil.h"

using namespace daxren;

// Checks what the platform layer reports or hands on: the work area, the clipboard's picture, the
// faces fonts resolve to, and a message's title and icon. The expected screen size and installed
// faces belong to the test environment. The work-area override outlasts the call that sets it, so
// its test removes it before ending.
TEST(Screen, WorkAreaIsThePrimaryScreensAvailableGeometryAndAFailedQueryGivesNothing) {
  const auto wa = queryWorkArea();
  ASSERT_TRUE(wa.has_value());
  EXPECT_EQ(wa->left, 0);
  EXPECT_EQ(wa->top, 0);
  EXPECT_EQ(wa->right, 1920);
  EXPECT_EQ(wa->bottom, 1080);
  // An empty WorkArea optional is itself an override, one that answers nothing; the plain nullopt
  // below removes the override.
  setWorkAreaOverride(std::optional<WorkArea>());
  EXPECT_FALSE(queryWorkArea().has_value());
  setWorkAreaOverride(std::nullopt);
  EXPECT_TRUE(queryWorkArea().has_value());
}

TEST(Clipboard, HoldsThePictureAndNothingElse) {
  // Text put there first shows that the picture replaces the old contents.
  QApplication::clipboard()->setText(QStringLiteral("left over"));
  QImage img(30, 20, QImage::Format_RGB32);
  img.fill(Qt::magenta);
  putPictureOnClipboard(img);
  const QMimeData* m = QApplication::clipboard()->mimeData();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->hasImage());
  EXPECT_FALSE(m->hasText());
  // Image comparison also considers the format, hence the conversion.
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
    // QFont keeps the requested name, while QFontInfo reports the face actually used.
    EXPECT_EQ(f.family(), QString::fromLatin1(c.design));
    EXPECT_EQ(QFontInfo(f).family(), QString::fromLatin1(c.installed)) << c.design;
  }
}

TEST(Messages, TitleDefaultsToTheApplicationTitle) {
  test::MessageLog log;
  MsgBox(QStringLiteral("Call to SystemParametersInfo failed!"));
  MsgBox(QStringLiteral("Error: Image Delete failed"), MsgIcon::Exclamation, QStringLiteral("DaxRen - Image Delete"));
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[0].title, QStringLiteral("DaxRen"));
  EXPECT_EQ(log.messages[0].icon, MsgIcon::None);
  EXPECT_EQ(log.messages[1].title, QStringLiteral("DaxRen - Image Delete"));
  EXPECT_EQ(log.messages[1].icon, MsgIcon::Exclamation);
}
