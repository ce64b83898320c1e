#include "search/ScanFolders.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "app/Module1.h"
#include "platform/filesystem.h"
#include "search/ScanView.h"

namespace daxren {

namespace {

constexpr int kMaxPictures = 9999;
const QString kLimitText = QStringLiteral("More than 9,999 images found, scanning stopped");
const QString kLimitTitle = QStringLiteral("Daxren - Drive Scan");

// One level of the walk's explicit stack: the path from the root to the current folder.
//
// Limits, decided so that no picture is silently lost: the stack grows past 98 levels (a
// deep tree is walked to its end; links to folders are never followed, so it cannot loop),
// a record keeps every subfolder (not just 300), and the counters are 64-bit.
struct DirFrame {
  QString name;                      // path below scanRoot (record 2 on)
  std::optional<fs::Folder> folder;  // held open, so a subfolder opens by its own name
  std::vector<QString> subNames;  // slot 0 unused; slots above subCount may hold old names
  std::int64_t subCount = 0;
  std::int64_t subCursor = 0;
  std::int64_t fileCount = 0;
  int visited = 0;
};

// A folder the walk listed: its visit path in upper case (ending in "\") and its host folder.
// The list keeps every such folder, also past 9,999.
struct ListedDir {
  QString path;
  QString host;
};

bool typeMatches(const QString& fileName, const std::array<QString, ScanView::kTypes>& tags) {
  const QString ext = FileExt(fileName.trimmed());
  if (ext.isEmpty()) return false;
  for (const QString& tag : tags)
    if (!tag.isEmpty() && tag == ext) return true;
  return false;
}

QString spacedPath(QString path) { return path.replace(QLatin1Char('\\'), QLatin1String("  \\")); }

// The sort of entries 1..n: insertion steps, each placing the next entry after every entry
// that does not sort after it (so equal entries keep their order). The place is found by
// binary search in the sorted prefix; the result is that of the plain insertion sort, and a
// step whose entry is already in place costs one comparison.
template <class T, class Key>
void insertionSort(std::vector<T>& list, std::int64_t n, ScanView& view, Key key) {
  for (std::int64_t i = 1; i < n; ++i) {
    view.progressValue(double(i));
    if (key(list[i + 1]) < key(list[i])) {
      const auto first = list.begin() + 1, pos = list.begin() + i + 1;
      const auto at = std::upper_bound(first, pos, list[i + 1],
                                       [&](const T& a, const T& b) { return key(a) < key(b); });
      std::rotate(at, pos, pos + 1);
    }
  }
}

}  // namespace

QString FileExt(const QString& name) {
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return name.toUpper();
  return name.mid(dot + 1).toUpper();
}

ScanStats ScanFolders(ScanView& view) {
  using namespace Module1;
  ScanStats stats;

  // Start of a search: the searched types, the locked choices.
  extList.clear();
  std::array<QString, ScanView::kTypes> tags;
  for (int i = 0; i < ScanView::kTypes; ++i) {
    view.setTypeEnabled(i, false);
    view.setTypeTag(i, view.typeChecked(i) ? view.typeCaption(i).toUpper() : QString());
    tags[i] = view.typeTag(i);
    if (!tags[i].isEmpty()) {
      if (!extList.isEmpty()) extList += QLatin1String("; ");
      extList += QLatin1String("*.") + tags[i];
    }
  }
  view.setChkAllEnabled(false);
  view.setDirEnabled(false);
  view.setDriveEnabled(false);

  auto endSearch = [&](bool ranSearch) {
    if (ranSearch) {
      view.setLabel2(QStringLiteral(" "));
      view.progressHide();
    }
    for (int i = 0; i < ScanView::kTypes; ++i) view.setTypeEnabled(i, true);
    view.setChkAllEnabled(true);
    view.setDirEnabled(true);
    view.setDriveEnabled(true);
  };

  if (extList.isEmpty()) {
    picCount = 0;
    endSearch(false);
    return stats;
  }

  picCount = 0;
  scanRoot = view.dirPath();
  if (scanRoot.size() == 3 && scanRoot[2] == QLatin1Char('\\')) scanRoot.truncate(2);

  fs::FileSystem fso;
  std::vector<DirFrame> stack(2);
  try {
    stack[1].folder = fso.GetFolder(scanRoot + QLatin1Char('\\'));
  } catch (const fs::FsError&) {
    stack[1].folder.reset();  // a root that is gone or unreadable is walked as an empty folder
  }
  stack[1].name = scanRoot;
  stack[1].subCursor = 0;
  std::vector<ListedDir> dirList(1);  // entry 0 unused
  std::int64_t level = 1;

  // The walk: depth first, one yield per pass.
  while (view.scanning() && stack[1].subCursor <= stack[1].subCount) {
    ++stats.passes;
    view.yield();
    if (stack[level].visited == 0) {
      DirFrame& rec = stack[level];
      rec.visited = 1;
      const QString visitPath =
          level == 1 ? scanRoot + QLatin1Char('\\') : scanRoot + QLatin1Char('\\') + rec.name + QLatin1Char('\\');
      view.setLabel1(spacedPath(visitPath));
      rec.subCount = 0;
      // A folder that cannot be read (refused, or removed meanwhile) is passed over.
      if (rec.folder) {
        try {
          for (const fs::FileItem& f : rec.folder->Files()) {
            if (typeMatches(f.Name, tags)) {
              dirList.push_back({fs::upperName(visitPath), rec.folder->hostPath()});
              break;
            }
          }
          if (view.subDirsChecked()) {
            const auto& subs = rec.folder->SubFolders();
            if (rec.subNames.size() < std::size_t(subs.Count()) + 1) rec.subNames.resize(subs.Count() + 1);
            for (const fs::FolderItem& s : subs) rec.subNames[++rec.subCount] = s.Name;
          }
        } catch (const fs::FsError&) {
        }
      }
      ++stats.dirsScanned;
      view.setLabel2(QStringLiteral("Directories Scanned %1").arg(stats.dirsScanned));
    }
    DirFrame& rec = stack[level];
    ++rec.subCursor;
    if (rec.subCursor > rec.subCount) {
      --level;
    } else if (rec.subNames[rec.subCursor] == QLatin1String("RECYCL")) {
      // passed over with everything below it
    } else {
      const QString sub = rec.subNames[rec.subCursor];
      const QString parentName = rec.name;
      std::optional<fs::Folder> child;
      if (rec.folder) child = rec.folder->child(sub);
      ++level;
      if (std::size_t(level) >= stack.size()) stack.resize(level + 1);  // deep trees grow the stack
      DirFrame& next = stack[level];
      next.name = level == 2 ? sub : parentName + QLatin1Char('\\') + sub;
      next.folder = std::move(child);
      next.subCursor = 0;
      next.visited = 0;
    }
  }
  const std::int64_t dirCount = std::int64_t(dirList.size()) - 1;
  stats.dirCount = dirCount;

  if (dirCount != 0) {
    // Folder sort.
    view.setLabel1(QStringLiteral("Sorting %1 directories...").arg(dirCount));
    view.progressShow(double(dirCount));
    insertionSort(dirList, dirCount, view, [](const ListedDir& d) -> const QString& { return d.path; });
    view.progressHide();

    // Collection.
    picCount = 0;
    std::int64_t found = 0;
    bool limitReached = false;
    for (std::int64_t k = 1; k <= dirCount && !limitReached; ++k) {
      const ListedDir& dir = dirList[k];
      view.setLabel1(spacedPath(dir.path));
      fs::Folder folder(dir.path, dir.host);
      stack[1].name = dir.path;
      try {
        const auto& files = folder.Files();
        stack[1].fileCount = files.Count();
        const QString stem = dir.path.left(dir.path.size() - 1) + QLatin1Char('/');
        for (const fs::FileItem& f : files) {
          if (!typeMatches(f.Name, tags)) continue;
          ++found;
          view.setLabel2(QStringLiteral("Images Found %1").arg(found));
          if (found <= kMaxPictures) {
            // The key keeps the name as it stands on disk, spaces included, so that the path
            // still names this file (a trimmed name would name another file, or none).
            picList[found] = stem + fs::upperName(f.Name);
          } else {
            view.message(kLimitText, kLimitTitle);
            limitReached = true;
            break;
          }
        }
      } catch (const fs::FsError&) {
        // removed or unreadable since the walk: contributes nothing
      }
    }
    picCount = double(std::min<std::int64_t>(found, kMaxPictures));

    if (picCount > 0) {
      const auto n = static_cast<std::int64_t>(picCount);
      // Phase 1: the keys in ordinal order.
      view.setLabel1(QStringLiteral("Sorting %1 images (phase 1)...").arg(n));
      view.progressShow(double(n));
      std::vector<QString> keys(picList.begin(), picList.begin() + n + 1);
      insertionSort(keys, n, view, [](const QString& s) -> const QString& { return s; });
      // Phase 2: the keys become paths.
      view.setLabel1(QStringLiteral("Sorting %1 images (phase 2)...").arg(n));
      view.progressShow(double(n));
      for (std::int64_t j = 1; j <= n; ++j) {
        view.progressValue(double(j));
        picList[j] = keys[j].replace(QLatin1Char('/'), QLatin1Char('\\'));
      }
      view.progressHide();
    }
  }

  endSearch(true);
  return stats;
}

}  // namespace daxren
