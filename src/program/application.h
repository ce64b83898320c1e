#pragma once
#include <QString>

class QApplication;

namespace daxren {
// Everything the program sets up before its first window: fonts, the picture service,
// the program icon, and ending only through the runtime.
void initApplication(QApplication& app);
// Opens the first window, the splash. A start folder (a drive path, from the command line)
// is where the search dialog opens once Go! has shown the main window.
void startProgram(const QString& startFolder = {});
}  // namespace daxren
