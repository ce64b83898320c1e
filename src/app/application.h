#pragma once
class QApplication;

namespace daxren {
// Everything the program sets up before its first window: fonts, the picture service,
// the program icon, and ending only through the runtime.
void initApplication(QApplication& app);
// Opens the first window, the splash.
void startProgram();
}  // namespace daxren
