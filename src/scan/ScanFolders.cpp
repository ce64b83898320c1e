#include "scan/ScanFolders.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "files/filesystem.h"
#include "scan/FolderReadAhead.h"
#include "scan/ScanView.h"
#include "state/Module1.h"

namespace daxren {

namespace {

constexpr int kMaxPictures = 9999;
// How long the walk waits for a listing before it yields to the window again, so that Stop
// is seen and the window repaints while a disk or a network mount is slow or hung.
constexpr std::chrono::milliseconds kListingSlice{100};
const QString kLimitText = QStringLiteral("More than 9,999 images found, scanning stopped");
const QString kLimitTitle = QStringLiteral("Daxren - Drive Scan");

// One level of the walk's explicit stack: the path from the root to the current folder. The
// folders themselves, held open, are the read-ahead's, which moves along with the stack.
//
// Limits, decided so that no picture is silently lost: the stack grows past 98 levels (a
// deep tree is walked to its end; links to folders are never followed, and a folder that is
// one of its own ancestors again is not walked again, so it cannot loop),
// a record keeps every subfolder (not just 300), and the counters are 64-bit.
struct DirFrame {
  QString name;                   // path below scanRoot (record 2 on)
  std::vector<QString> subNames;  // slot 0 unused; slots above subCount may hold old names
  std::int64_t subCount = 0;
  std::int64_t subCursor = 0;
  std::int64_t fileCount = 0;
  int visited = 0;
};

// A folder the walk listed: its visit path in upper case (ending in "\"), the same path spelled
// as on disk, and its pictures' names in listing order, as the walk read them, so that the
// collection reads no folder again. The list keeps every such folder, also past 9,999; the
// names only as far as the collection can reach them (see Pictures).
struct ListedDir {
  QString path;
  QString spelled;
  std::vector<QString> pictures;
};

using Tags = std::array<QString, ScanView::kTypes>;

bool typeMatches(const QString& fileName, const Tags& tags) {
  const QString ext = FileExt(fileName.trimmed());
  if (ext.isEmpty()) return false;
  for (const QString& tag : tags)
    if (!tag.isEmpty() && tag == ext) return true;
  return false;
}

// The same test on a name's bytes as listed, so that the many names that are no picture never
// become text: an ASCII name directly (its trimmed spaces, its extension and their upper case
// are ASCII too), any other as text, exactly as above.
class TypeTest {
 public:
  explicit TypeTest(const Tags& tags) : tags_(tags) {
    for (const QString& t : tags)
      if (!t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) { return c.unicode() < 0x80; }))
        ascii_.push_back(t.toLatin1());
  }
  bool operator()(QByteArrayView name) const {
    for (const char c : name)
      if (static_cast<unsigned char>(c) >= 0x80) return typeMatches(fs::hostName(name), tags_);
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    qsizetype b = 0, e = name.size();
    while (b < e && space(name[b])) ++b;
    while (e > b && space(name[e - 1])) --e;
    const QByteArrayView trimmed = name.sliced(b, e - b);
    const qsizetype dot = trimmed.lastIndexOf('.');
    const QByteArrayView ext = dot < 0 ? trimmed : trimmed.sliced(dot + 1);
    if (ext.isEmpty()) return false;
    for (const QByteArray& tag : ascii_)
      if (tag.size() == ext.size() && std::equal(ext.begin(), ext.end(), tag.begin(), [](char a, char t) {
            return (a >= 'a' && a <= 'z' ? char(a - 'a' + 'A') : a) == t;
          }))
        return true;
    return false;
  }

 private:
  Tags tags_;
  std::vector<QByteArray> ascii_;  // the tags an ASCII extension can equal
};

// The pictures' names the walk keeps for the collection. The collection goes through the
// folders in their sorted order and ends at the 10,000th picture, so only the first 10,000
// in that order can ever be reached: past twice that many, the names past the first 10,000
// are let go. A folder let go sorts after them all, and a folder found later only before or
// among them, so nothing reachable is lost.
class Pictures {
 public:
  static constexpr std::size_t kReachable = kMaxPictures + 1;
  void add(std::vector<ListedDir>& dirs) {
    held_ += dirs.back().pictures.size();
    most_ = std::max(most_, held_);
    if (held_ > 2 * kReachable) letGo(dirs);
  }
  std::size_t most() const { return most_; }

 private:
  void letGo(std::vector<ListedDir>& dirs) {
    std::vector<std::size_t> order;
    for (std::size_t k = 1; k < dirs.size(); ++k)
      if (!dirs[k].pictures.empty()) order.push_back(k);
    // The folder sort is stable: equal paths keep the walk's order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return dirs[a].path < dirs[b].path; });
    held_ = 0;
    for (const std::size_t k : order) {
      if (held_ >= kReachable) {
        dirs[k].pictures = {};
        continue;
      }
      held_ += dirs[k].pictures.size();
    }
  }
  std::size_t held_ = 0, most_ = 0;
};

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
      const auto at =
          std::upper_bound(first, pos, list[i + 1], [&](const T& a, const T& b) { return key(a) < key(b); });
      std::rotate(at, pos, pos + 1);
    }
  }
}

// Start of a search: the searched types become the type boxes' tags and extList, and the
// choices are locked until it ends.
Tags lockChoices(ScanView& view) {
  Module1::extList.clear();
  Tags tags;
  for (int i = 0; i < ScanView::kTypes; ++i) {
    view.setTypeEnabled(i, false);
    view.setTypeTag(i, view.typeChecked(i) ? view.typeCaption(i).toUpper() : QString());
    tags[i] = view.typeTag(i);
    if (!tags[i].isEmpty()) {
      if (!Module1::extList.isEmpty()) Module1::extList += QLatin1String("; ");
      Module1::extList += QLatin1String("*.") + tags[i];
    }
  }
  view.setChkAllEnabled(false);
  view.setDirEnabled(false);
  view.setDriveEnabled(false);
  return tags;
}

void unlockChoices(ScanView& view, bool ranSearch) {
  if (ranSearch) {
    view.setLabel2(QStringLiteral(" "));
    view.progressHide();
  }
  for (int i = 0; i < ScanView::kTypes; ++i) view.setTypeEnabled(i, true);
  view.setChkAllEnabled(true);
  view.setDirEnabled(true);
  view.setDriveEnabled(true);
}

// Subfolders the walk never enters, with everything below them.
bool passedOver(const QString& name) { return name == QLatin1String("RECYCL"); }

// The first pass over a folder: listed when it holds a picture of the searched types, its
// subfolders noted (when subfolders count) for the walk to enter one by one. Its listing
// comes from the read-ahead, usually read already; while it is not, the walk yields to the
// window every tenth of a second. False when the search was stopped meanwhile: the folder
// is then not visited.
bool visit(DirFrame& rec, std::int64_t level, ScanView& view, FolderReadAhead& readAhead,
           std::vector<ListedDir>& dirList, Pictures& pictures, ScanStats& stats) {
  const QString& root = Module1::scanRoot;
  rec.visited = 1;
  const QString visitPath =
      level == 1 ? root + QLatin1Char('\\') : root + QLatin1Char('\\') + rec.name + QLatin1Char('\\');
  view.setLabel1(spacedPath(visitPath));
  rec.subCount = 0;
  const FolderReadAhead::Listing* waited = nullptr;
  while ((waited = readAhead.listing(kListingSlice)) == nullptr) {
    view.yield();
    if (!view.scanning()) return false;
  }
  // A folder that cannot be read (refused, or removed meanwhile) is passed over. Its files are
  // the pictures of the searched types.
  const FolderReadAhead::Listing& listing = *waited;
  if (listing.readable) {
    if (!listing.files.items.empty()) {
      std::vector<QString> names;
      names.reserve(listing.files.items.size());
      for (const fs::FileItem& f : listing.files) names.push_back(f.Name);
      dirList.push_back({fs::upperName(visitPath), visitPath, std::move(names)});
      pictures.add(dirList);
    }
    if (view.subDirsChecked()) {
      const auto& subs = listing.subFolders;
      if (rec.subNames.size() < std::size_t(subs.Count()) + 1) rec.subNames.resize(subs.Count() + 1);
      for (const fs::FolderItem& s : subs) rec.subNames[++rec.subCount] = s.Name;
    }
  }
  ++stats.dirsScanned;
  view.setLabel2(QStringLiteral("Directories Scanned %1").arg(stats.dirsScanned));
  return true;
}

// One step of the walk from the folder at level: into its next subfolder, or back up when it
// has none left. Returns the new level.
std::int64_t step(std::vector<DirFrame>& stack, std::int64_t level, FolderReadAhead& readAhead) {
  DirFrame& rec = stack[level];
  ++rec.subCursor;
  if (rec.subCursor > rec.subCount) {
    readAhead.leave();
    return level - 1;
  }
  if (passedOver(rec.subNames[rec.subCursor])) return level;
  const QString sub = rec.subNames[rec.subCursor];
  const QString parentName = rec.name;
  readAhead.enter(std::size_t(rec.subCursor - 1));  // subNames are the listing's, from slot 1
  ++level;
  if (std::size_t(level) >= stack.size()) stack.resize(level + 1);  // deep trees grow the stack
  DirFrame& next = stack[level];
  next.name = level == 2 ? sub : parentName + QLatin1Char('\\') + sub;
  next.subCursor = 0;
  next.visited = 0;
  return level;
}

// The root's folder, found on a thread of its own while the view yields every tenth of a
// second: nothing (the inner optional) for a root that is gone or unreadable, walked as an
// empty folder; nothing at all when the search was stopped before the look returned, which is
// then left to return into nothing.
std::optional<std::optional<fs::Folder>> findRoot(const QString& root, ScanView& view) {
  struct Look {
    std::mutex mutex;
    std::condition_variable done;
    bool ready = false, leftBehind = false;
    std::optional<fs::Folder> folder;
  };
  // A look at this root that an earlier search left hung: this one would hang beside it.
  const QString key = QStringLiteral("root ") + root;
  if (FolderReadAhead::isLeftBehind(key)) return std::optional<fs::Folder>();
  auto look = std::make_shared<Look>();
  std::thread([look, key, path = root + QLatin1Char('\\')] {
    std::optional<fs::Folder> folder;
    try {
      bool exists = false;
      const QString host = fs::resolve(path, &exists);
      if (exists) folder = fs::Folder(path, host);
    } catch (const fs::FsError&) {
      folder.reset();
    }
    const std::lock_guard lock(look->mutex);
    look->folder = std::move(folder);
    look->ready = true;
    if (look->leftBehind) FolderReadAhead::unmarkLeftBehind(key);
    look->done.notify_all();
  }).detach();
  std::unique_lock lock(look->mutex);
  while (!look->done.wait_for(lock, std::chrono::milliseconds(100), [&] { return look->ready; })) {
    lock.unlock();
    view.yield();
    lock.lock();
    if (!view.scanning() && !look->ready) {
      look->leftBehind = true;
      FolderReadAhead::markLeftBehind(key);
      return std::nullopt;
    }
  }
  return std::move(look->folder);
}

// The walk from scanRoot: depth first on an explicit stack, one yield per pass, until it is
// done or stopped. Returns the folders that hold a picture (entry 0 unused).
std::vector<ListedDir> walk(ScanView& view, const Tags& tags, ScanStats& stats) {
  const QString& root = Module1::scanRoot;
  // The root is found off this thread and opened by a worker, as every folder is: on a mount
  // that has stopped answering, even a look at the root hangs as long as a listing.
  const std::optional<std::optional<fs::Folder>> found = findRoot(root, view);
  if (!found) return std::vector<ListedDir>(1);  // stopped while the look did not return
  std::optional<fs::Folder> rootFolder = *found;
  // Its own for each search, ended with it: a search started again reads everything anew.
  // The listings keep only what the walk and the collection use: the pictures of the searched
  // types (the first that the collection can reach) and the subfolders.
  FolderReadAhead::Options options;
  options.workers = FolderReadAhead::defaultWorkers();
  options.enters = [](const QString& name) { return !passedOver(name); };
  options.keepsFile = TypeTest(tags);
  options.maxFilesKept = Pictures::kReachable;
  FolderReadAhead readAhead(std::move(rootFolder), std::move(options));
  readAhead.enterRoot();
  std::vector<DirFrame> stack(2);
  stack[1].name = root;
  stack[1].subCursor = 0;
  std::vector<ListedDir> dirList(1);
  Pictures pictures;
  std::int64_t level = 1;
  while (view.scanning() && stack[1].subCursor <= stack[1].subCount) {
    ++stats.passes;
    view.yield();
    if (stack[level].visited == 0 && !visit(stack[level], level, view, readAhead, dirList, pictures, stats)) break;
    level = step(stack, level, readAhead);
  }
  stats.mostNamesAhead = readAhead.mostNamesAhead();
  stats.mostPicturesHeld = pictures.most();
  return dirList;
}

// The pictures of the listed folders, in each folder's listing order, as sort keys (folder,
// "/", the upper-case name as it stands on disk) in picList and the files they were found as
// in picFile; 9,999 at most, with one message past that. Returns how many were found (past the
// limit, one more than kept). The names are those the walk read: no folder is read again.
std::int64_t collect(ScanView& view, const std::vector<ListedDir>& dirList) {
  std::int64_t found = 0;
  for (std::size_t k = 1; k < dirList.size(); ++k) {
    const ListedDir& dir = dirList[k];
    view.setLabel1(spacedPath(dir.path));
    const QString stem = dir.path.left(dir.path.size() - 1) + QLatin1Char('/');
    for (const QString& name : dir.pictures) {
      ++found;
      view.setLabel2(QStringLiteral("Images Found %1").arg(found));
      if (found > kMaxPictures) {
        view.message(kLimitText, kLimitTitle);
        return found;
      }
      // The key keeps the name as it stands on disk, spaces included, so that the path
      // still names this file (a trimmed name would name another file, or none).
      Module1::picList[found] = stem + fs::upperName(name);
      Module1::picFile[found] = dir.spelled + name;
    }
  }
  return found;
}

// The keys in ordinal order (phase 1), then turned into drive paths (phase 2). Each key keeps
// its file: twins by case have equal keys and stay in listing order, each with its own file.
void sortPictures(ScanView& view, std::int64_t n) {
  auto& picList = Module1::picList;
  auto& picFile = Module1::picFile;
  view.setLabel1(QStringLiteral("Sorting %1 images (phase 1)...").arg(n));
  view.progressShow(double(n));
  struct Entry {
    QString key, file;
  };
  std::vector<Entry> entries(std::size_t(n) + 1);
  for (std::int64_t j = 1; j <= n; ++j) entries[j] = {std::move(picList[j]), std::move(picFile[j])};
  insertionSort(entries, n, view, [](const Entry& e) -> const QString& { return e.key; });
  view.setLabel1(QStringLiteral("Sorting %1 images (phase 2)...").arg(n));
  view.progressShow(double(n));
  for (std::int64_t j = 1; j <= n; ++j) {
    view.progressValue(double(j));
    picList[j] = entries[j].key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    picFile[j] = std::move(entries[j].file);
  }
  view.progressHide();
}

}  // namespace

QString FileExt(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return name.toUpper();
  return name.mid(dot + 1).toUpper();
}

ScanStats ScanFolders(ScanView& view) {
  using namespace Module1;
  ScanStats stats;
  const Tags tags = lockChoices(view);
  picCount = 0;
  if (extList.isEmpty()) {
    unlockChoices(view, false);
    return stats;
  }
  scanRoot = view.dirPath();
  if (scanRoot.size() == 3 && scanRoot[2] == QLatin1Char('\\')) scanRoot.truncate(2);

  std::vector<ListedDir> dirList = walk(view, tags, stats);
  const std::int64_t dirCount = std::int64_t(dirList.size()) - 1;
  stats.dirCount = dirCount;
  if (dirCount != 0) {
    view.setLabel1(QStringLiteral("Sorting %1 directories...").arg(dirCount));
    view.progressShow(double(dirCount));
    insertionSort(dirList, dirCount, view, [](const ListedDir& d) -> const QString& { return d.path; });
    view.progressHide();
    picCount = double(std::min<std::int64_t>(collect(view, dirList), kMaxPictures));
    if (picCount > 0) sortPictures(view, static_cast<std::int64_t>(picCount));
  }
  unlockChoices(view, true);
  return stats;
}

}  // namespace daxren
