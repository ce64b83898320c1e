/*
 * Answers --version or --help on the console; otherwise sets up the application, opens the first
 * window and lets Qt's event loop run, whose result becomes the exit code.
 */
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "platform/windowsystem.h"

int main(int argc, char** argv) {
  // Answered without a window, as desktop programs do; any other argument is ignored.
  for (int i = 1; i < argc; ++i) {
    // The first recognised argument wins: "--help --version" prints only the help.
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("DaxRen %d.%d.%d\n", DAXREN_VERSION_MAJOR, DAXREN_VERSION_MINOR, DAXREN_VERSION_PATCH);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf(
          "Usage: daxren [--version] [--help]\n"
          "DaxRen finds the pictures (bmp, gif, ico, jpg, jpeg, wmf) in a folder tree and shows them\n"
          "as a wall of thumbnails, with a viewer and file commands. Everything is chosen in its\n"
          "windows; it takes no other arguments.\n"
          "  --version  print the version and exit\n"
          "  --help     print this text and exit\n");
      return 0;
    }
  }
  // Comes ahead of the QApplication constructor, which is where Qt loads its platform plugin.
  daxren::windowsystem::apply();
  QApplication app(argc, argv);
  daxren::initApplication(app);
  daxren::startProgram();
  return app.exec();
}
