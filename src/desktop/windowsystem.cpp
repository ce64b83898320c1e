/*
 * Picks a Qt platform from three environment variables and hands it over through QT_QPA_PLATFORM,
 * which Qt reads while the application object is constructed, so apply has to run earlier.
 */
#include "desktop/windowsystem.h"

#include <cstdio>

namespace daxren::windowsystem {

Choice choose(const QByteArray& qpaPlatform, const QByteArray& waylandDisplay, const QByteArray& display) {
  // The user's own choice stands, and so does a session without Wayland.
  if (!qpaPlatform.isEmpty() || waylandDisplay.isEmpty()) return {};
  // Both displays are offered here: X is taken, and no note is needed.
  if (!display.isEmpty()) return {QByteArrayLiteral("xcb"), {}};
  return {{},
          QStringLiteral("DaxRen: this Wayland session offers no X display (XWayland), so window placement is "
                         "up to the compositor.")};
}

void apply() {
  const Choice c = choose(qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"));
  if (!c.platform.isEmpty()) qputenv("QT_QPA_PLATFORM", c.platform);
  if (!c.note.isEmpty()) std::fprintf(stderr, "%s\n", c.note.toLocal8Bit().constData());
}

}  // namespace daxren::windowsystem
