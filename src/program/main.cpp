#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "decoding/PageDecoder.h"
#include "desktop/windowsystem.h"
#include "files/filesystem.h"
#include "program/application.h"
#include "program/commandline.h"
#include "runtime/messagebox.h"

namespace {

// What --help prints: one block of text, a paragraph a subject.
constexpr char kHelp[] = R"(Usage: daxren [--help] [--version] [FOLDER]

DaxRen finds the pictures (bmp, gif, ico, jpg, jpeg, wmf) in a folder tree and shows them
as a wall of thumbnails, with a viewer and file commands.

FOLDER  start in this folder: after Go! on the splash, the search dialog opens on it, as
        the search button opens it. Its drive is the one that holds it: / is drive C:,
        the other mounted volumes are D:, E:, ... A path that is not a readable folder
        is reported, and DaxRen starts without it.

  --help     print this text and exit
  --version  print the version and exit

Keys, each acting only while its button or control is enabled:
  main window  arrows frame a thumbnail, Enter opens it; PgUp and PgDn are < and >,
               Home and End the first and the last page
  viewer       Left or PgUp <, Right or PgDn >, F2 Name, Delete Delete, Ctrl+C ClpBd,
               Esc Close
  dialogs      Enter the default button, Esc Cancel, No or Close; type-ahead in the
               folder lists

In a Wayland session that also offers X (WAYLAND_DISPLAY and DISPLAY both set) and with
QT_QPA_PLATFORM unset, DaxRen runs on X through XWayland, because it places its own
windows and Wayland does not let a window do that. With Wayland alone it starts anyway,
and window placement is up to the compositor.
)";

// Arguments as the file system names them: bytes that are not UTF-8 are kept.
QStringList argumentsOf(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << daxren::fs::hostName(argv[i]);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  using daxren::CommandLine;
  // Answered without a window, as desktop programs do. Qt's own options are still in argv
  // here, so only these two are taken from this first reading.
  const CommandLine first = daxren::parseCommandLine(argumentsOf(argc, argv));
  if (first.action == CommandLine::Action::Version) {
    std::printf("DaxRen %d.%d.%d\n", DAXREN_VERSION_MAJOR, DAXREN_VERSION_MINOR, DAXREN_VERSION_PATCH);
    return 0;
  }
  if (first.action == CommandLine::Action::Help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  daxren::windowsystem::apply();
  QApplication app(argc, argv);                    // takes Qt's options (-platform, -display, ...) out of argv
  const daxren::decoding::DecodersScope decoders;  // ends before the application object
  const CommandLine line = daxren::parseCommandLine(argumentsOf(argc, argv));
  if (line.action == CommandLine::Action::Usage) {
    std::fprintf(stderr, "daxren: %s\nTry 'daxren --help'.\n", qPrintable(line.error));
    return 2;
  }
  daxren::initApplication(app);
  QString folder;
  if (!line.folder.isEmpty()) {
    const daxren::StartFolder start = daxren::startFolderFor(line.folder);
    if (start.message.isEmpty())
      folder = start.drivePath;
    else
      daxren::MsgBox(start.message, daxren::MsgIcon::Exclamation);
  }
  daxren::startProgram(folder);
  const int status = app.exec();
  // A decode stuck in a read that does not return (a stalled network or FUSE file) is not
  // waited for: the program ends without the exit handlers the decode may still be using, and
  // the kernel keeps the thread until its read returns.
  if (!daxren::decoding::PageDecoder::shutdown()) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
