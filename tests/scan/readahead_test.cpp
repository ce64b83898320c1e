// The search's read-ahead on real temporary trees: listings as the walk would read them, the
// order workers read in, the bound, stop, and folders that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "files/filesystem.h"
#include "scan/FolderReadAhead.h"
#include "testutil.h"

using namespace daxren;
using namespace std::chrono_literals;

namespace {

// Builds small folder trees under a temporary directory and runs FolderReadAhead over them with
// different worker counts and bounds. A test sets the options, calls enterRoot, takes the listing,
// then moves with enter and leave, by hand or through walkAll, and compares listings as text made
// by describe. Where workers run, their progress is followed through ahead and mostAhead, with
// settlesAt polling until a count is reached. Callbacks given as beforeRead may run on worker
// threads, so the records they keep are locked or atomic.
struct ReadAheadTest : ::testing::Test {
  QTemporaryDir tmp;

  void files(std::initializer_list<QString> rels) {
    for (const QString& r : rels) test::writeFile(tmp.path(), r);
  }
  void dirs(std::initializer_list<QString> rels) {
    for (const QString& r : rels) test::makeDir(tmp.path(), r);
  }
  FolderReadAhead make(FolderReadAhead::Options o) const {
    return {fs::Folder::opened(QStringLiteral("C:\\"), tmp.path()), std::move(o)};
  }
};

FolderReadAhead::Options opts(int workers, std::size_t maxAhead = 64) {
  FolderReadAhead::Options o;
  o.workers = workers;
  o.maxAhead = maxAhead;
  return o;
}

// Files stand in the first brackets, subfolders in the second. An empty folder gives "[][]", which
// keeps it apart from one that could not be read.
QString describe(const FolderReadAhead::Listing& l) {
  if (!l.readable) return QStringLiteral("unreadable");
  QStringList f, d;
  for (const fs::FileItem& i : l.files) f << i.Name;
  for (const fs::FolderItem& i : l.subFolders) d << i.Name;
  return '[' + f.join(',') + "][" + d.join(',') + ']';
}

// Walks the whole tree as the search does, depth first through the cursor, and gives each
// folder visited with its listing.
QStringList walkAll(FolderReadAhead& ra, const std::function<void(const QString&)>& onVisit = {}) {
  // One open folder on the path from the root down. It holds its own copy of the subfolder names,
  // so the loop need not go back to a listing after moving on; at is the index of the next
  // subfolder to enter.
  struct Frame {
    QString path;
    QStringList subs;
    int at = 0;
  };
  QStringList out;
  std::vector<Frame> stack;
  auto take = [&](const QString& path) {
    if (onVisit) onVisit(path);
    const FolderReadAhead::Listing& l = ra.listing();
    out << path + ": " + describe(l);
    Frame f{path, {}};
    for (const fs::FolderItem& s : l.subFolders) f.subs << s.Name;
    stack.push_back(f);
  };
  ra.enterRoot();
  take(QStringLiteral("."));
  while (!stack.empty()) {
    Frame& top = stack.back();
    // Reached once for each folder, the root included, so enters and leaves balance. An unreadable
    // folder has no subs and is left on the next turn.
    if (top.at == top.subs.size()) {
      ra.leave();
      stack.pop_back();
      continue;
    }
    // The index is advanced and the path built before take() runs, because take() pushes onto the
    // stack, which may reallocate and leave top dangling.
    const int i = top.at++;
    const QString path = top.path + '/' + top.subs[i];
    ra.enter(std::size_t(i));
    take(path);
  }
  return out;
}

// Waits (a few seconds at most) until the read-ahead holds n listings.
bool settlesAt(const FolderReadAhead& ra, std::size_t n) {
  // 500 waits of 10 ms make 5 seconds. The test is for equality, so a count that has already moved
  // past n does not satisfy it.
  for (int i = 0; i < 500 && ra.ahead() != n; ++i) std::this_thread::sleep_for(10ms);
  return ra.ahead() == n;
}

}  // namespace

TEST_F(ReadAheadTest, ListingsAreThoseTheWalkReadsItselfWhateverTheWorkersAndTheBound) {
  files({"b.jpg", "A.gif", "x/1.bmp", "x/deep/er/2.jpg", "y/3.ico", "y/z/4.wmf", "Z/5.jpg"});
  dirs({"empty", "x/deep/also"});
  // With no workers the walk reads each folder itself, which gives the baseline the threaded runs
  // must match.
  FolderReadAhead alone = make(opts(0));
  const QStringList expected = walkAll(alone);
  // The order ignores case: A.gif comes before b.jpg, and Z after y, though a byte comparison
  // would put Z first.
  EXPECT_EQ(expected, QStringList({".: [A.gif,b.jpg][empty,x,y,Z]", "./empty: [][]", "./x: [1.bmp][deep]",
                                   "./x/deep: [][also,er]", "./x/deep/also: [][]", "./x/deep/er: [2.jpg][]",
                                   "./y: [3.ico][z]", "./y/z: [4.wmf][]", "./Z: [5.jpg][]"}));
  struct Case {
    int workers;
    std::size_t maxAhead;
  };
  // The cases run from the tightest bound, one worker with one slot, through more workers than
  // slots (3 and 2), to a bound larger than the tree.
  for (const Case c : {Case{1, 1}, Case{1, 64}, Case{3, 2}, Case{4, 64}}) {
    FolderReadAhead ra = make(opts(c.workers, c.maxAhead));
    EXPECT_EQ(walkAll(ra), expected) << c.workers << " workers, " << c.maxAhead << " ahead";
    EXPECT_LE(ra.mostAhead(), c.maxAhead);
  }
}

TEST_F(ReadAheadTest, ListingsKeepTheFilesAskedForTheFirstInListingOrderAndCountTheRest) {
  files({"d.jpg", "B.jpg", "a.jpg", "c.txt", "e.JPG", "sub/f.jpg"});
  struct Case {
    int workers;
    std::size_t maxFilesKept;
    const char* listed;
  };
  // The filter passes three files: a.jpg, B.jpg and d.jpg. A limit of 2 keeps a and B, the first
  // in listing order, although d.jpg was written first. A limit of 0 lists no files but still
  // lists sub.
  for (const Case c : {Case{0, 0, "[][sub]"}, Case{2, 2, "[a.jpg,B.jpg][sub]"}, Case{2, 10, "[a.jpg,B.jpg,d.jpg][sub]"},
                       Case{0, 3, "[a.jpg,B.jpg,d.jpg][sub]"}}) {
    FolderReadAhead::Options o = opts(c.workers);
    // The comparison is case-sensitive, so e.JPG is turned away along with c.txt.
    o.keepsFile = [](QByteArrayView name) { return name.endsWith(".jpg"); };
    o.maxFilesKept = c.maxFilesKept;
    FolderReadAhead ra = make(o);
    ra.enterRoot();
    const FolderReadAhead::Listing& l = ra.listing();
    EXPECT_EQ(describe(l), c.listed) << c.workers << " workers, " << c.maxFilesKept << " kept";
    // Counts the files that passed the filter, not those listed, so it stays 3 even at a limit of
    // 0 or 2.
    EXPECT_EQ(l.filesKept, 3);
    ra.enter(0);
    EXPECT_EQ(describe(ra.listing()), c.maxFilesKept == 0 ? "[][]" : "[f.jpg][]");
  }
}

TEST_F(ReadAheadTest, WorkersReadNearestFirstInTheWalksOrder) {
  // a's subfolders become known after b and c, yet come before them in the walk.
  dirs({"a/a1/a11", "a/a2", "b/b1", "c"});
  // The lock and the list are declared before ra and so destroyed after it; the worker's callback
  // uses both while ra lives.
  std::mutex m;
  QStringList reads;
  // A single worker makes the order of reads repeatable; with two, neighbouring folders could be
  // recorded either way round.
  FolderReadAhead::Options o = opts(1);
  o.beforeRead = [&](const QString& name) {
    const std::lock_guard lock(m);
    if (!name.isEmpty()) reads << name;  // the root has no name of its own
  };
  FolderReadAhead ra = make(o);
  ra.enterRoot();
  ra.listing();
  // Seven folders lie below the root, whose own listing has been taken and no longer counts.
  ASSERT_TRUE(settlesAt(ra, 7));
  const std::lock_guard lock(m);
  EXPECT_EQ(reads, QStringList({"a", "a1", "a11", "a2", "b", "b1", "c"}));
}

TEST_F(ReadAheadTest, NoMoreThanTheBoundIsReadAheadAndTakingMakesRoom) {
  // Sixty folders lie below the root, far more than the bound of 5. The numbers are padded to two
  // digits so that name order is number order and enter(i) reaches folder i.
  for (int i = 0; i < 30; ++i) files({QStringLiteral("d%1/inner/p.jpg").arg(i, 2, 10, QChar('0'))});
  FolderReadAhead ra = make(opts(3, 5));
  ra.enterRoot();
  ra.listing();
  for (int i = 0; i < 500 && ra.mostAhead() < 5; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);  // idle workers stay idle at the bound
  EXPECT_EQ(ra.mostAhead(), 5u);
  // The workers fill up again only once the walk has taken half (the root may have been one).
  EXPECT_GE(ra.ahead(), 3u);
  EXPECT_LE(ra.ahead(), 5u);
  // Taking listings lets the workers read on, never past the bound.
  for (std::size_t i = 0; i < 30; ++i) {
    // Each round takes two listings, dNN and its inner folder, then leaves both, so the cursor is
    // back at the root for the next index.
    ra.enter(i);
    EXPECT_EQ(describe(ra.listing()), "[][inner]");
    ra.enter(0);
    EXPECT_EQ(describe(ra.listing()), "[p.jpg][]");
    EXPECT_LE(ra.ahead(), 5u);
    ra.leave();
    ra.leave();
  }
  EXPECT_EQ(ra.mostAhead(), 5u);
}

TEST_F(ReadAheadTest, TheNamesHeldAheadAreBoundedToo) {
  for (int i = 0; i < 10; ++i)
    for (int k = 0; k < 3; ++k) files({QStringLiteral("d%1/p%2.jpg").arg(i).arg(k)});
  FolderReadAhead::Options o = opts(1);
  // The bound is checked against names already held, as a folder's own count is known just after
  // it is read. The total may therefore pass 5 by part of one listing, as 3 + 3 = 6 does here.
  o.maxNamesAhead = 5;
  FolderReadAhead ra = make(o);
  ra.enterRoot();
  ra.listing();
  ASSERT_TRUE(settlesAt(ra, 2));  // 3 names, still under 5; then 6: full
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ra.ahead(), 2u);
  // Taking d0 gives back its 3 names. The 3 left are under 5 again, so one more folder is read and
  // the count returns to 2.
  ra.enter(0);
  ra.listing();
  ASSERT_TRUE(settlesAt(ra, 2));
}

TEST_F(ReadAheadTest, FoldersTheWalkGoesPastNoLongerCountAgainstTheBound) {
  // As with the subfolder box cleared: a is visited, its subfolders never entered.
  dirs({"a/x", "a/y", "a/z", "b"});
  FolderReadAhead ra = make(opts(1));
  ra.enterRoot();
  ra.listing();
  // The five are a, x, y, z and b.
  ASSERT_TRUE(settlesAt(ra, 5));
  ra.enter(0);
  EXPECT_EQ(describe(ra.listing()), "[][x,y,z]");
  EXPECT_EQ(ra.ahead(), 4u);
  ra.leave();
  EXPECT_EQ(ra.ahead(), 1u);  // x, y and z dropped; b still ahead
  // The index is the place in the root's listing, so b is 1 whether or not a's subfolders were
  // entered.
  ra.enter(1);
  EXPECT_EQ(describe(ra.listing()), "[][]");
  EXPECT_EQ(ra.ahead(), 0u);
}

TEST_F(ReadAheadTest, PassedOverSubfoldersAreNeverRead) {
  files({"RECYCL/a.jpg", "keep/b.jpg"});
  std::mutex m;
  QStringList reads;
  FolderReadAhead::Options o = opts(2);
  o.enters = [](const QString& name) { return name != QLatin1String("RECYCL"); };
  o.beforeRead = [&](const QString& name) {
    const std::lock_guard lock(m);
    reads << name;
  };
  FolderReadAhead ra = make(o);
  ra.enterRoot();
  // A folder turned away by enters still appears in its parent's listing and keeps its index; it
  // just cannot be entered.
  EXPECT_EQ(describe(ra.listing()), "[][keep,RECYCL]");
  EXPECT_THROW(ra.enter(1), std::logic_error);
  // The refused enter left the cursor at the root, so index 0 still means keep.
  ra.enter(0);
  EXPECT_EQ(describe(ra.listing()), "[b.jpg][]");
  ra.leave();
  ra.leave();
  // Ends the workers before the record is examined, so no read can be added afterwards.
  ra.stop();
  const std::lock_guard lock(m);
  EXPECT_FALSE(reads.contains("RECYCL"));
}

TEST_F(ReadAheadTest, StopEndsTheWorkersAndLaterListingsAreReadByTheWalk) {
  for (int i = 0; i < 200; ++i) dirs({QStringLiteral("d%1").arg(i, 3, 10, QChar('0'))});
  files({"d007/p.jpg"});
  std::atomic<int> reads{0};
  FolderReadAhead::Options o = opts(2);
  o.beforeRead = [&](const QString&) {
    ++reads;
    std::this_thread::sleep_for(5ms);  // a slow share
  };
  FolderReadAhead ra = make(o);
  ra.enterRoot();
  ra.listing();
  ra.stop();
  // Taken after stop() has returned. An equal count 50 ms later shows that no worker was left to
  // begin another read.
  const int afterStop = reads;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reads, afterStop);  // nothing runs any more
  EXPECT_LT(afterStop, 100);
  // Index 7 is d007 because of the three-digit padding. Its picture tells its listing from those
  // of the empty folders around it.
  ra.enter(7);
  EXPECT_EQ(describe(ra.listing()), "[p.jpg][]");
}

TEST_F(ReadAheadTest, DestroyedMidWalkWithReadsUnderWayLeavesNothingRunning) {
  for (int i = 0; i < 40; ++i) dirs({QStringLiteral("d%1/e/f").arg(i)});
  // The counter is shared with the callback by value, so it outlives both ra and the options and
  // can still be read after the block.
  auto reads = std::make_shared<std::atomic<int>>(0);
  {
    FolderReadAhead::Options o = opts(4, 16);
    o.beforeRead = [reads](const QString&) {
      ++*reads;
      std::this_thread::sleep_for(2ms);
    };
    FolderReadAhead ra = make(o);
    ra.enterRoot();
    ra.listing();
    ra.enter(0);
    ra.listing();
    ra.enter(0);  // left at depth 3, its listing not yet taken
  }
  const int atEnd = *reads;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(*reads, atEnd);
}

TEST_F(ReadAheadTest, AFolderThatCannotBeOpenedGivesNoListing) {
  files({"open/a.jpg", "shut/b.jpg", "shut/inner/c.jpg"});
  ::chmod(QFile::encodeName(tmp.path()).constData(), 0755);
  ::chmod(QFile::encodeName(tmp.filePath("shut")).constData(), 0);
  // Permission bits do not hold back the superuser, so the walk has to run as an ordinary user for
  // the mode 0 on shut to count.
  const bool ok = test::asOrdinaryUser([&] {
    bool same = true;
    for (const int workers : {0, 2}) {
      FolderReadAhead ra = make(opts(workers));
      // The parent still names shut, since listing a folder needs no access to its subfolders. Its
      // inner folder never shows up.
      same = same && walkAll(ra) == QStringList({".: [][open,shut]", "./open: [a.jpg][]", "./shut: unreadable"});
    }
    return same;
  });
  ::chmod(QFile::encodeName(tmp.filePath("shut")).constData(), 0755);
  EXPECT_TRUE(ok);
}

TEST_F(ReadAheadTest, AFolderRemovedJustBeforeItIsReadGivesNoListing) {
  for (const int workers : {0, 2}) {
    // Written anew for each worker count, because the round before has removed gone.
    files({"gone/c.jpg", "gone/deeper/d.jpg", "stays/e.jpg"});
    FolderReadAhead::Options o = opts(workers);
    const QString gone = tmp.filePath("gone");
    // Runs on whichever thread is about to read gone. The root has been listed by then, so the
    // name is known but the folder no longer exists.
    o.beforeRead = [gone](const QString& name) {
      if (name == QLatin1String("gone")) QDir(gone).removeRecursively();
    };
    FolderReadAhead ra = make(o);
    EXPECT_EQ(walkAll(ra), QStringList({".: [][gone,stays]", "./gone: unreadable", "./stays: [e.jpg][]"}))
        << workers << " workers";
  }
}

TEST_F(ReadAheadTest, ARootThatCouldNotBeOpenedIsUnreadable) {
  FolderReadAhead ra(std::nullopt, opts(2));
  // Entering a root that is missing is allowed and counts as a level: one leave() matches it, and
  // a second has nothing to leave and throws.
  ra.enterRoot();
  EXPECT_FALSE(ra.listing().readable);
  EXPECT_THROW(ra.enter(0), std::logic_error);
  ra.leave();
  EXPECT_THROW(ra.leave(), std::logic_error);
}

TEST_F(ReadAheadTest, AListOfFoldersIsReadAheadInItsOrderAndPassedOnesAreDropped) {
  // The collection's use: folders named by their host paths, their subfolders never read.
  QStringList names;
  for (int i = 0; i < 12; ++i) names << QStringLiteral("f%1").arg(i, 2, 10, QChar('0'));
  for (const QString& n : names) files({n + "/p.jpg", n + "/sub/q.jpg"});
  // The folder goes from the disk but stays in the list, so the later ones keep their indexes and
  // f05 must come out unreadable.
  QDir(tmp.filePath("f05")).removeRecursively();
  for (const int workers : {0, 3}) {
    // Rebuilt for each worker count, since the list is moved into ra.
    std::vector<std::optional<fs::Folder>> folders;
    for (const QString& n : names) folders.emplace_back(fs::Folder("C:\\" + n + "\\", tmp.filePath(n)));
    FolderReadAhead::Options o = opts(workers, 4);
    o.enters = [](const QString&) { return false; };
    FolderReadAhead ra(std::move(folders), o);
    QStringList seen;
    // The gaps matter: going from 2 to 5 passes over 3 and 4, which may already have been read.
    // Were they still counted, they would fill the bound of 4.
    for (const std::size_t k : {0, 1, 2, 5, 9, 11}) {
      ra.enterRoot(k);
      seen << describe(ra.listing());
      EXPECT_THROW(ra.enter(0), std::logic_error);  // no subfolder is entered
      ra.leave();
      EXPECT_LE(ra.ahead(), 4u);
    }
    EXPECT_THROW(ra.enterRoot(3), std::logic_error);  // only forwards
    EXPECT_EQ(seen, QStringList(
                        {"[p.jpg][sub]", "[p.jpg][sub]", "[p.jpg][sub]", "unreadable", "[p.jpg][sub]", "[p.jpg][sub]"}))
        << workers << " workers";
    EXPECT_LE(ra.mostAhead(), 4u);
  }
}
