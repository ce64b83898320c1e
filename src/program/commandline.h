#pragma once
// The command line: daxren [--version] [--help] [FOLDER]. A folder given on it (a file
// manager's "Open with") is where the first search starts.
#include <QString>
#include <QStringList>

namespace daxren {

struct CommandLine {
  enum class Action { Run, Version, Help, Usage };
  Action action = Action::Run;
  QString folder;  // host path as given; empty when none
  QString error;   // for Usage: what is wrong, in one line
};

// The arguments after the program's name (and after Qt has taken its own). --help and
// --version win wherever they stand; "--" ends the options.
CommandLine parseCommandLine(const QStringList& args);

struct StartFolder {
  QString drivePath;  // the folder as the search dialog opens it; empty when refused
  QString message;    // why it was refused, for a person
};

// The folder named on the command line, through the drive map.
StartFolder startFolderFor(const QString& hostPath);

}  // namespace daxren
