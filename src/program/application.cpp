#include "program/application.h"

#include <QApplication>
#include <QIcon>

#include "app/forms.h"
#include "app/frmSplash.h"
#include "desktop/fonts.h"
#include "pictures/picture.h"
#include "program/accessibility.h"

namespace daxren {

void initApplication(QApplication& app) {
  installFontSubstitutions();
  pictures::init();
  installAccessibility();
  app.setApplicationName(QStringLiteral("DaxRen"));
  app.setApplicationVersion(
      QStringLiteral("%1.%2.%3").arg(DAXREN_VERSION_MAJOR).arg(DAXREN_VERSION_MINOR).arg(DAXREN_VERSION_PATCH));
  // The program ends when its windows say so (closing the main window, Quit), not when
  // the last visible window happens to go, since hidden windows stay loaded for the run.
  app.setQuitOnLastWindowClosed(false);
  QIcon icon;
  for (int s : {16, 32, 48}) icon.addFile(QStringLiteral(":/daxren/daxren-%1.png").arg(s), QSize(s, s));
  app.setWindowIcon(icon);
}

void startProgram(const QString& startFolder) {
  forms::frmSplash()->startFolder = startFolder;
  forms::frmSplash()->Show();
}

}  // namespace daxren
