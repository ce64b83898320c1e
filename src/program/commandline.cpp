/*
 * Reduces the arguments to one action and at most one folder without touching the disk, then
 * separately resolves that folder, so a bad path becomes a message and not a usage error.
 */
#include "program/commandline.h"

#include "files/filesystem.h"

namespace daxren {

CommandLine parseCommandLine(const QStringList& args) {
  CommandLine c;
  QStringList folders;
  bool options = true;
  for (const QString& a : args) {
    if (options && a == QLatin1String("--")) {
      options = false;
    } else if (options && a == QLatin1String("--help")) {
      return {CommandLine::Action::Help, {}, {}};
    } else if (options && a == QLatin1String("--version")) {
      return {CommandLine::Action::Version, {}, {}};
    } else if (options && a.size() > 1 && a.startsWith(QLatin1Char('-'))) {
      // The loop goes on after an error, so "-x --help" still gives Help.
      if (c.error.isEmpty()) c.error = QStringLiteral("unknown option ") + a;
    } else {
      folders << a;
    }
  }
  if (c.error.isEmpty() && folders.size() > 1) c.error = QStringLiteral("more than one folder given");
  // Left alone, an empty argument would look like no folder given, since an empty folder field
  // means none.
  if (c.error.isEmpty() && folders.size() == 1 && folders[0].isEmpty())
    c.error = QStringLiteral("an empty folder name");
  if (!c.error.isEmpty())
    c.action = CommandLine::Action::Usage;
  else if (!folders.isEmpty())
    c.folder = folders[0];
  return c;
}

StartFolder startFolderFor(const QString& hostPath) {
  // Only FsError becomes a message; other exceptions reach the caller.
  try {
    return {fs::drivePathOfFolder(hostPath), {}};
  } catch (const fs::FsError& e) {
    return {{}, QStringLiteral("DaxRen cannot open the folder it was given and starts without it.\n\n") + e.reason()};
  }
}

}  // namespace daxren
