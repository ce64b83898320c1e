#pragma once
// Reads folder listings on worker threads ahead of a depth-first walk, so that the walk finds
// most of them ready instead of waiting on the disk (or the network) for each in turn.
//
// The walk moves a cursor (into a subfolder of the current folder, or back up) and takes the
// current folder's listing; the workers read the folders the walk will enter next, nearest
// first in the walk's own order. Each folder is opened relative to its parent's open folder by
// its exact name, as the walk would open it, so a listing read ahead is the one the walk would
// have read, only earlier. At most maxAhead listings are read or being read ahead of the walk,
// holding at most about maxNamesAhead names, so a huge tree is never held in memory whole.
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/filesystem.h"

namespace daxren {

class FolderReadAhead {
 public:
  // One folder as the walk sees it.
  struct Listing {
    bool readable = false;  // false: refused, or removed before it was read; nothing listed
    QString host;           // the host folder, when readable
    fs::Collection<fs::FileItem> files;
    fs::Collection<fs::FolderItem> subFolders;
  };

  struct Options {
    int workers = 0;  // 0: every listing is read by the walk itself, when taken
    std::size_t maxAhead = 64;
    std::size_t maxNamesAhead = std::size_t{256} * 1024;
    // Which subfolders the walk enters (by name); the others are never read.
    std::function<bool(const QString& name)> enters;
    // Called on the reading thread just before each folder is read (tests: order, delays).
    std::function<void(const QString& host)> beforeRead;
  };

  // The workers for this many cores: listings mostly wait on the disk, so a few more than
  // the cores, never fewer than two.
  static int defaultWorkers();

  // roots: the folders the walk starts from, in its order: the search's one folder, held open,
  // or the collection's list of folders. One that could not be opened (nullopt) is taken as
  // unreadable. The workers start at once.
  FolderReadAhead(std::vector<std::optional<fs::Folder>> roots, Options options);
  FolderReadAhead(std::optional<fs::Folder> root, Options options);
  // Stops the workers (see stop).
  ~FolderReadAhead();
  FolderReadAhead(const FolderReadAhead&) = delete;
  FolderReadAhead& operator=(const FolderReadAhead&) = delete;

  // The cursor, starting above the roots: into a root (increasing), then into the current
  // folder's subfolder at index (in its listing's subFolders; increasing, one the walk
  // enters), then back up. A folder left (or passed) is dropped with everything read below it.
  void enterRoot(std::size_t index = 0);
  void enter(std::size_t index);
  void leave();

  // The current folder's listing: ready, or waited for while a worker reads it, or read here
  // when no worker has started on it. Valid until the cursor leaves the folder.
  const Listing& listing();

  // Ends the workers: none starts another read, a read under way finishes and is dropped, and
  // every worker thread has ended when this returns. Listings taken after it are read here.
  void stop();

  // What the bound counts: listings read or being read ahead of the walk, and the most at
  // once since the start.
  std::size_t ahead() const;
  std::size_t mostAhead() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace daxren
