#pragma once
// Which window system the program runs on, chosen before the application object exists. Every
// window is placed by the program (the main window centred at 70 %, the viewer at the work
// area's corner, dialogs under their buttons); a Wayland compositor does not let a window place
// itself, so a session that offers X too (XWayland) runs the program on X.
#include <QByteArray>
#include <QString>

namespace daxren::windowsystem {

struct Choice {
  QByteArray platform;  // the Qt platform to ask for; empty for Qt's own choice
  QString note;         // one line for the user; empty when there is nothing to say
};

// From QT_QPA_PLATFORM, WAYLAND_DISPLAY and DISPLAY as the environment holds them.
Choice choose(const QByteArray& qpaPlatform, const QByteArray& waylandDisplay, const QByteArray& display);

// Reads the environment, asks for the chosen platform and prints the note to standard error.
void apply();

}  // namespace daxren::windowsystem
