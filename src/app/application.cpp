#include "app/application.h"

#include <malloc.h>

#include <QApplication>
#include <QIcon>

#include "app/accessibility.h"
#include "app/forms.h"
#include "app/frmSplash.h"
#include "platform/fonts.h"
#include "platform/picture.h"

namespace daxren {

void initApplication(QApplication& app) {
  // Blocks of 1 MB and more (a photo's decode buffers, the viewer's picture) are mapped of their
  // own and go back to the system when freed. glibc would raise that bound to the size of each
  // such block freed, up to 32 MB: the heap then holds them, and the holes they leave between
  // the thumbnails of later pages grow the process page after page (1.2 MB per 100 pages over a
  // long session). Below 1 MB the heap's pages are reused warm, as a page load wants.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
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
