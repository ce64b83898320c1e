#pragma once
// Reads folder listings on worker threads ahead of a depth-first walk, so that the walk finds
// most of them ready instead of waiting on the disk (or the network) for each in turn.
//
// The walk moves a cursor (into a subfolder of the current folder, or back up) and takes the
// current folder's listing; the workers read the folders the walk will enter next, nearest
// first in the walk's own order. Each folder is opened relative to its parent's open folder by
// its exact name, as the walk would open it, and read once, so a listing read ahead is the one
// the walk would have read, only earlier. At most maxAhead listings are read or being read
// ahead of the walk, holding a bounded number of names, so a huge tree is never held whole.
//
// A listing can take forever (a hung network mount): the walk waits for one in slices, and a
// worker stuck in the system is left behind when the read-ahead ends, never waited for.
#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "files/filesystem.h"

namespace daxren {

class FolderReadAhead {
 public:
  // One folder as the walk sees it.
  struct Listing {
    bool readable = false;  // false: refused, removed, out of memory, or an ancestor again
    QString host;           // the host folder, when readable
    // The files the options keep, in listing order: the first maxFilesKept of them.
    fs::Collection<fs::FileItem> files;
    std::int64_t filesKept = 0;  // every file the options keep, also past maxFilesKept
    fs::Collection<fs::FolderItem> subFolders;
  };

  struct Options {
    int workers = 0;  // 0: every listing is read by the walk itself, when taken
    std::size_t maxAhead = 64;
    // Workers stop taking folders once the listings ahead hold this many names (files kept
    // and subfolders); a folder being read ahead is given up, to be read when the walk needs
    // it, rather than take them past twice this. The folder the walk stands in is not ahead.
    std::size_t maxNamesAhead = std::size_t{64} * 1024;
    // Which subfolders the walk enters (by name); the others are never read.
    std::function<bool(const QString& name)> enters;
    // Which files a listing keeps, by their names' bytes on disk (none given: every file).
    std::function<bool(QByteArrayView name)> keepsFile;
    std::size_t maxFilesKept = std::numeric_limits<std::size_t>::max();
    // Called on the reading thread just before each folder is read (tests: order, delays).
    std::function<void(const QString& host)> beforeRead;
  };

  // The workers for this machine: listings mostly wait on the disk, so one a core but never
  // fewer than two, and no more than four, past which a disk only answers more slowly.
  static int defaultWorkers();

  // Reads that stopped searches left behind in a read that does not return (a hung mount),
  // across every search: a folder (its host path) or a root's look (its drive path) is marked
  // while a reader is stuck in it. A later search passes over what is marked instead of sending
  // another reader into it, and starts no extra readers while 8 or more are left behind.
  static void markLeftBehind(const QString& what);
  static void unmarkLeftBehind(const QString& what);
  static bool isLeftBehind(const QString& what);
  static int leftBehindReaders();

  // roots: the folders the walk starts from, in its order: the search's one folder, held open,
  // or a list of folders. One that could not be opened (nullopt) is taken as unreadable. The
  // workers start at once.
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

  // The current folder's listing, once it is read; nothing when it is not read within wait
  // (a worker reads it; ask again). With no workers, or after stop, it is read here, however
  // long that takes. Valid until the cursor leaves the folder.
  const Listing* listing(std::chrono::milliseconds wait);
  // The same, waiting as long as it takes.
  const Listing& listing();

  // Ends the workers: none starts another read, and a read under way is dropped when it ends.
  // Workers that are idle or end their read within a moment are joined; one still in the
  // system (a hung mount) is left to end on its own, with what it uses kept alive until
  // then. Listings taken after it are read here.
  void stop();

  // What the bound counts: listings read or being read ahead of the walk, and the most at
  // once since the start; the names they hold, and the most at once.
  std::size_t ahead() const;
  std::size_t mostAhead() const;
  std::size_t namesAhead() const;
  std::size_t mostNamesAhead() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

namespace testing {
// The next n reads of a folder of that name (of any folder, when none is given) fail as if
// memory ran out (std::bad_alloc).
void failReadsWithBadAlloc(int n, const QString& named = {});
// Every read-ahead made from now on holds at most this many names ahead (0: its options').
void setNamesAheadBound(std::size_t names);
// Every read-ahead made from now on calls this just before each folder is read, where its
// options name no such call (none: nothing).
void setBeforeRead(std::function<void(const QString& name)> call);
}  // namespace testing

}  // namespace daxren
