// daxren-scan [--drive L=HOSTDIR]... [--no-subdirs] [--stop-after S] [--searches N] --types bmp,gif,ico,jpg,jpeg,wmf
// ROOT Runs DaxRen's search on ROOT (a drive path such as C:\ or C:\home\me\Pictures) and prints the final picture
// list, one entry a line (names with their bytes as on disk), then "N pictures, M folders scanned". The limit message
// goes to standard error. Without --drive, the program's own drive map is used.
// --stop-after S presses Stop S seconds into the search (at its first yield from then on, as
// the dialog would see the press) and prints to standard error how long the search took to
// end from the moment of the press: "stopped in T s".
// --searches N runs the search N times in a row (Go, and Stop when --stop-after says so, again
// and again, as a user would) and prints to standard error "searches N: threads T, longest stall
// S s": the process's threads after the last, and the longest the search held the thread it runs
// on (the dialog's window thread) between two yields.
#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "files/filesystem.h"
#include "scan/HeadlessScanView.h"
#include "scan/ScanFolders.h"
#include "state/Module1.h"

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: daxren-scan [--drive L=HOSTDIR]... [--no-subdirs] [--stop-after S] [--searches N] --types "
               "bmp,gif,ico,jpg,jpeg,wmf ROOT\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Host folders and drive paths may hold names of any bytes: they are mapped as the
  // file-system service maps names, not decoded as text (which would lose such bytes).
  QStringList args;
  for (int i = 1; i < argc; ++i) args << daxren::fs::hostName(argv[i]);
  daxren::HeadlessScanView view;
  daxren::fs::DriveMap map;
  bool ownMap = false, typesGiven = false;
  double stopAfter = -1;
  int searches = 1;
  QString root;
  while (!args.isEmpty()) {
    const QString a = args.takeFirst();
    if (a == QLatin1String("--drive") && !args.isEmpty()) {
      const QString spec = args.takeFirst();
      if (spec.size() < 3 || spec[1] != QLatin1Char('=') || !spec[0].isLetter()) return usage();
      map.add(spec[0], spec.mid(2));
      ownMap = true;
    } else if (a == QLatin1String("--no-subdirs")) {
      view.subDirs = false;
    } else if (a == QLatin1String("--searches") && !args.isEmpty()) {
      bool ok = false;
      searches = args.takeFirst().toInt(&ok);
      if (!ok || searches < 1) return usage();
    } else if (a == QLatin1String("--stop-after") && !args.isEmpty()) {
      bool ok = false;
      stopAfter = args.takeFirst().toDouble(&ok);
      if (!ok || stopAfter < 0) return usage();
    } else if (a == QLatin1String("--types") && !args.isEmpty()) {
      for (const QString& t : args.takeFirst().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int i = int(std::find(view.captions.begin(), view.captions.end(), t.toLower()) - view.captions.begin());
        if (i >= daxren::ScanView::kTypes) return usage();
        view.checked[i] = true;
      }
      typesGiven = true;
    } else if (!a.startsWith(QLatin1String("--")) && root.isEmpty()) {
      root = a;
    } else {
      return usage();
    }
  }
  if (root.isEmpty() || !typesGiven) return usage();
  if (ownMap) daxren::fs::setDriveMap(map);
  // The folder list's path: no trailing "\" except a drive root's.
  while (root.size() > 3 && root.endsWith(QLatin1Char('\\'))) root.chop(1);
  if (root.size() == 2 && root[1] == QLatin1Char(':')) root += QLatin1Char('\\');
  view.path = root;
  view.onMessage = [](const QString& text, const QString& title) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
  };

  using Clock = std::chrono::steady_clock;
  const daxren::HeadlessScanView fresh = view;
  double longestStall = 0;
  daxren::ScanStats stats;
  for (int round = 0; round < searches; ++round) {
    view = fresh;
    const Clock::time_point start = Clock::now();
    const Clock::time_point pressAt =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(stopAfter));
    Clock::time_point last = start;
    const auto held = [&last] { return std::chrono::duration<double>(Clock::now() - last).count(); };
    view.onYield = [&] {
      longestStall = std::max(longestStall, held());
      last = Clock::now();
      if (stopAfter >= 0 && Clock::now() >= pressAt) view.running = false;
    };
    stats = daxren::ScanFolders(view);
    longestStall = std::max(longestStall, held());
    if (stopAfter >= 0 && !view.running)
      std::fprintf(stderr, "stopped in %.3f s\n", std::chrono::duration<double>(Clock::now() - pressAt).count());
  }
  if (searches > 1)
    std::fprintf(stderr, "searches %d: threads %lld, longest stall %.3f s\n", searches,
                 static_cast<long long>(
                     QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()),
                 longestStall);
  const int n = static_cast<int>(daxren::Module1::picCount);
  QByteArray out;
  // Each path with its names' own bytes, so that it can be compared with other tools' output.
  for (int i = 1; i <= n; ++i) out += daxren::fs::hostBytes(daxren::Module1::picList[i]) + '\n';
  std::fwrite(out.constData(), 1, out.size(), stdout);
  std::printf("%d pictures, %lld folders scanned\n", n, static_cast<long long>(stats.dirsScanned));
  return 0;
}
