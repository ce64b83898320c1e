#include "scan/FolderReadAhead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace daxren {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The testing hooks.
std::mutex hooksMutex;
std::atomic<int> badAllocReads{0};
QString badAllocName;  // under hooksMutex
std::atomic<std::size_t> namesBoundOverride{0};
std::function<void(const QString&)> beforeReadHook;  // under hooksMutex

// Readers that stopped searches left behind in reads that do not return (a hung mount), across
// every search, and the folders they are stuck in. A later search passes over such a folder as
// unreadable instead of sending another reader into it (each one holds a thread of ours and one
// of the mount's driver, which has few), and starts no extra readers while kMostLeft are left.
struct LeftBehind {
  std::mutex mutex;
  std::multiset<QString> folders;
  int readers = 0;
};
LeftBehind& leftBehind() {
  static LeftBehind* l = new LeftBehind;  // outlives every reader, however the program ends
  return *l;
}
constexpr int kMostLeft = 8;
int leftBehindReaders() {
  LeftBehind& l = leftBehind();
  const std::lock_guard lock(l.mutex);
  return l.readers;
}
bool isStuckIn(const QString& host) {
  LeftBehind& l = leftBehind();
  const std::lock_guard lock(l.mutex);
  return !host.isEmpty() && l.folders.count(host) > 0;
}

// The identities of a folder and of the folders above it on the walk's path: a folder that
// is one of those above it again (a network or user-space file system can present a cycle)
// is not walked a second time.
struct Ancestry {
  fs::FolderIdentity id;
  std::shared_ptr<const Ancestry> up;
};

// One folder of the tree as far as it is known: the walk's path from the root to the current
// folder, and below and beside it the folders read ahead and their subfolders still to read.
// Everything the walk has finished with is dropped, so the tree stays as small as the path
// plus what is read ahead.
struct Node {
  enum class State { Waiting, Reading, Ready, Taken };
  State state = State::Waiting;
  bool dropped = false;   // the walk went past it while a worker was reading it
  bool needed = false;    // the walk stands in it: what it holds is the walk's, not ahead
  bool deferred = false;  // given up while read ahead, to be read once the walk needs it
  bool inAhead = false;   // counted in `ahead`
  std::size_t names = 0;  // names counted against the bound for it
  QString name;           // its exact name in its parent's listing
  Node* up = nullptr;     // its parent, once the walk has entered it
  // Held open once read, so that its subfolders open relative to it.
  std::optional<fs::Folder> folder;
  std::shared_ptr<const Ancestry> ancestry;
  FolderReadAhead::Listing listing;
  std::exception_ptr error;  // anything but FsError from the read, for the walk to see
  // Per index of listing.subFolders: the subfolders the walk enters (null for the others).
  std::vector<std::shared_ptr<Node>> children;
  std::size_t next = 0;  // the first child the walk has not entered or passed
};

// What a reader needs, copied under the lock so that it reads without it.
struct Job {
  std::shared_ptr<Node> node;
  std::optional<fs::Folder> self;         // a root's own folder
  std::optional<fs::Folder> parent;       // otherwise: the parent's, to open the folder from
  std::shared_ptr<const Ancestry> above;  // the folders above it
};

struct Result {
  std::optional<fs::Folder> folder;
  std::shared_ptr<const Ancestry> ancestry;
  FolderReadAhead::Listing listing;
  std::exception_ptr error;
  std::vector<std::shared_ptr<Node>> children;
  std::size_t unpublished = 0;  // names kept that are not yet counted against the bound
  bool givenUp = false;         // ended part way: passed by the walk, stopped, or over the bound
};

struct GiveUp {};

// Thrown in place of a read by the testing hook.
void injectedBadAlloc(const QString& name) {
  if (badAllocReads.load(std::memory_order_relaxed) <= 0) return;
  const std::lock_guard lock(hooksMutex);
  if (badAllocReads <= 0 || (!badAllocName.isEmpty() && badAllocName != name)) return;
  --badAllocReads;
  throw std::bad_alloc();
}

}  // namespace

struct FolderReadAhead::State : std::enable_shared_from_this<State> {
  Options options;
  std::size_t hardNames = 0;  // what a read ahead may never take the names past
  mutable std::mutex mutex;
  std::condition_variable workCv;   // workers: something to read may have turned up
  std::condition_variable readyCv;  // the walk: the listing it waits for is ready, with a batch
  std::condition_variable endCv;    // stop: a worker ended
  bool stopping = false;
  int idle = 0;            // workers waiting for something to read
  int running = 0;         // worker threads not yet ended
  int reading = 0;         // workers in a read
  bool walkWaits = false;  // the walk waits for a listing under way
  // Wake-ups decided under the lock, given once it is let go: a thread woken while the
  // waker still holds the lock would only wake to wait for it.
  bool walkToWake = false, workerToWake = false;
  Node top;  // above the roots: its children are the roots
  Node* current = &top;
  const Node* asked = nullptr;  // the folder the walk asked for with no worker on it, since
  Clock::time_point askedAt;
  std::size_t ahead = 0, mostAhead = 0, namesAhead = 0, mostNamesAhead = 0;
  std::size_t readyAhead = 0;  // listings read and not yet taken
  struct Worker {
    std::thread thread;
    bool ended = false;
    bool leftBehind = false;  // detached by stop while in a read
    QString reading;          // the host folder it reads, while it reads
  };
  // Kept until the state ends: a worker left behind by stop still marks its own end here.
  std::vector<std::unique_ptr<Worker>> workers;
  // Folders the walk is done with, for a worker to free: closing a folder costs the system
  // about as much as reading a small one, and the walk should not wait for it.
  std::vector<std::shared_ptr<Node>> done;

  static constexpr std::size_t kRetireBatch = 32;
  // A worker reads on while the walk waits; past this wait a further worker is started, as
  // the others may be stuck in listings that never end. At most this many such extra.
  static constexpr auto kStartAnotherAfter = 20ms;
  static constexpr int kExtraWorkers = 4;
  // How long stop waits for the reads under way before it leaves them to end on their own.
  static constexpr auto kStopGrace = 20ms;
  // The walk that had to wait is woken with its listing once this many more are ready too
  // (or the workers have nothing more to read): it then goes on through them without waiting,
  // instead of being put to sleep and woken for every folder.
  static constexpr std::size_t kBatch = 16;

  // The folder the walk stands in, when no worker has it yet: before anything else, and
  // whatever the bound.
  bool claimCurrent(Job& job) {
    if (current == &top || current->state != Node::State::Waiting) return false;
    Node* up = current->up;
    prepare(up->children[up->next - 1], up, job);
    return true;
  }

  // The first folder still to read, in the walk's order from where it stands: for the
  // current folder and each folder above it, the subfolders it has not entered yet, each with
  // whatever of its subtree is already known. A folder being read (or given up) hides its
  // subtree, which is not known yet. Only the first maxAhead folders in that order are looked
  // at: subfolders found in a folder just read come before the folders after it, and should
  // not wait behind them. The folder found is marked as being read.
  bool claimAhead(Job& job) {
    std::size_t seen = 0;
    for (Node* p = current; p != nullptr && seen < options.maxAhead; p = p->up)
      for (std::size_t k = p->next; k < p->children.size() && seen < options.maxAhead; ++k)
        if (p->children[k] && claimBelow(p->children[k], p, job, seen)) return true;
    return false;
  }
  bool claimBelow(const std::shared_ptr<Node>& n, Node* parent, Job& job, std::size_t& seen) {
    ++seen;
    if (n->state == Node::State::Waiting && !n->deferred) {
      prepare(n, parent, job);
      n->inAhead = true;
      mostAhead = std::max(mostAhead, ++ahead);
      return true;
    }
    if (n->state != Node::State::Ready) return false;
    for (std::size_t k = 0; k < n->children.size() && seen < options.maxAhead; ++k)
      if (n->children[k] && claimBelow(n->children[k], n.get(), job, seen)) return true;
    return false;
  }
  void prepare(const std::shared_ptr<Node>& n, Node* parent, Job& job) const {
    job.node = n;
    if (parent == &top) {
      job.self = n->folder;
    } else {
      job.parent = parent->folder;
      job.above = parent->ancestry;
    }
    n->state = Node::State::Reading;
  }

  // What a listing keeps while the folder is read: the files the options keep (the first
  // maxFilesKept in listing order, in a heap while more come) and every subfolder. A read
  // ahead counts its names against the bound as it goes, a block of entries at a time, and is
  // given up rather than pass it.
  class Keeper : public fs::EntrySink {
   public:
    Keeper(State* bound, Node& node, const Options& options) : bound_(bound), node_(node), options_(options) {}
    bool wantsFile(QByteArrayView name) override { return !options_.keepsFile || options_.keepsFile(name); }
    void file(QString name) override {
      ++filesKept_;
      const std::size_t cap = options_.maxFilesKept;
      if (files_.size() < cap) {
        files_.emplace_back(std::move(name));
        ++unpublished_;
        if (files_.size() == cap) std::make_heap(files_.begin(), files_.end());
      } else if (cap > 0) {
        fs::ListedName n(std::move(name));
        if (n < files_.front()) {
          std::pop_heap(files_.begin(), files_.end());
          files_.back() = std::move(n);
          std::push_heap(files_.begin(), files_.end());
        }
      }
    }
    void folder(QString name) override {
      subs_.push_back(std::move(name));
      ++unpublished_;
    }
    void block() override {
      // A folder of one block is counted when it is installed; a longer one as it is read,
      // which is also where a read the walk went past, or a search that ended, stops.
      if (bound_ == nullptr || ++blocks_ < 2) return;
      if (!bound_->publish(node_, unpublished_)) throw GiveUp{};
      unpublished_ = 0;
    }
    void finish(Result& r) {
      if (files_.size() == options_.maxFilesKept)
        std::sort_heap(files_.begin(), files_.end());
      else
        std::sort(files_.begin(), files_.end());
      r.listing.files.items.reserve(files_.size());
      for (fs::ListedName& f : files_) r.listing.files.items.push_back({std::move(f.name)});
      files_ = {};
      r.listing.filesKept = filesKept_;
      r.listing.subFolders.items.reserve(subs_.size());
      if (subs_.size() < 2) {  // most folders: nothing to order
        for (QString& s : subs_) r.listing.subFolders.items.push_back({std::move(s)});
      } else {
        std::vector<fs::ListedName> subs;
        subs.reserve(subs_.size());
        for (QString& s : subs_) subs.emplace_back(std::move(s));
        std::sort(subs.begin(), subs.end());
        for (fs::ListedName& s : subs) r.listing.subFolders.items.push_back({std::move(s.name)});
      }
      subs_ = {};
      r.unpublished = unpublished_;
    }

   private:
    State* bound_;  // null: the walk's own read, not counted
    Node& node_;
    const Options& options_;
    std::vector<fs::ListedName> files_;
    std::vector<QString> subs_;
    std::int64_t filesKept_ = 0;
    std::size_t unpublished_ = 0;
    int blocks_ = 0;
  };

  // Counts k more names of a read under way against the bound; false when the read should
  // end instead: the walk went past the folder, the search ended, or the names ahead would
  // pass the bound (the folder waits until the walk needs it).
  bool publish(Node& n, std::size_t k) {
    const std::lock_guard lock(mutex);
    if (stopping || n.dropped) return false;
    if (n.needed) return true;
    if (namesAhead + k > hardNames) return false;
    count(n, k);
    return true;
  }
  void count(Node& n, std::size_t k) {
    namesAhead += k;
    n.names += k;
    mostNamesAhead = std::max(mostNamesAhead, namesAhead);
  }
  // What n counted against the bounds no longer counts.
  void release(Node& n) {
    namesAhead -= n.names;
    n.names = 0;
    if (n.inAhead) {
      --ahead;
      n.inAhead = false;
    }
  }

  // Outside the lock: opens the folder as the walk would (relative to its parent, by its
  // exact name) and reads it once. A folder that cannot be opened or read, that is one of
  // the folders above it again, or whose names do not fit in memory gives no listing.
  // The host path of the folder a job reads.
  static QString hostOf(const Job& job) {
    if (job.parent) return job.parent->hostPath() + QLatin1Char('/') + job.node->name;
    return job.self ? job.self->hostPath() : QString();
  }

  Result read(const Job& job, bool counted) {
    // A folder a reader of an earlier search is still stuck in is passed over, as one that
    // cannot be read: another reader would only be stuck beside it.
    if (isStuckIn(hostOf(job))) return Result{};
    if (options.beforeRead) options.beforeRead(job.node->name);
    Result r;
    try {
      injectedBadAlloc(job.node->name);
      if (job.parent)
        r.folder = job.parent->child(job.node->name);
      else if (job.self && !job.self->isOpen())
        // A root named by its path is opened here, not by the walk: opening can hang too.
        r.folder = fs::Folder::opened(job.self->Path(), job.self->hostPath());
      else
        r.folder = job.self;
      if (!r.folder) return r;
      const fs::FolderIdentity id = r.folder->identity();
      for (const Ancestry* a = job.above.get(); a != nullptr; a = a->up.get())
        if (a->id == id) return Result{};
      r.ancestry = std::make_shared<const Ancestry>(Ancestry{id, job.above});
      Keeper keeper(counted ? this : nullptr, *job.node, options);
      r.folder->readEntries(keeper);
      keeper.finish(r);
      r.listing.host = r.folder->hostPath();
      r.listing.readable = true;
      r.children.reserve(r.listing.subFolders.items.size());
      for (const fs::FolderItem& s : r.listing.subFolders) {
        std::shared_ptr<Node> c;
        if (!options.enters || options.enters(s.Name)) {
          c = std::make_shared<Node>();
          c->name = s.Name;
        }
        r.children.push_back(std::move(c));
      }
    } catch (const GiveUp&) {
      r = Result{};
      r.givenUp = true;
    } catch (const fs::FsError&) {
      r = Result{};
    } catch (const std::bad_alloc&) {
      r = Result{};  // passed over, as a folder that cannot be read
    } catch (...) {
      r = Result{};
      r.error = std::current_exception();
    }
    return r;
  }

  static void install(Node& n, Result&& r) {
    n.folder = std::move(r.folder);
    n.ancestry = std::move(r.ancestry);
    n.listing = std::move(r.listing);
    n.error = r.error;
    n.children = std::move(r.children);
  }

  // A waiting worker is woken only once the walk has taken half of what was read ahead: it
  // then reads until the bound again, rather than sleeping and waking for every listing the
  // walk takes.
  void wakeWorker() {
    if (idle > 0 && ahead <= options.maxAhead / 2) workerToWake = true;
  }
  // Lets the lock go and gives the wake-ups decided under it.
  void unlockAndWake(std::unique_lock<std::mutex>& lock) {
    const bool walk = std::exchange(walkToWake, false), worker = std::exchange(workerToWake, false);
    lock.unlock();
    if (walk) readyCv.notify_all();
    if (worker) workCv.notify_one();
  }

  void startWorker() {
    auto w = std::make_unique<Worker>();
    Worker* self = w.get();
    workers.push_back(std::move(w));
    ++running;
    // The thread owns the state with the read-ahead: one left behind in a hung listing
    // keeps everything it touches alive until it returns.
    self->thread = std::thread([s = shared_from_this(), self] { s->work(*self); });
  }

  void work(Worker& self) {
    std::unique_lock lock(mutex);
    while (!stopping) {
      // The walk's own folder first; then reading comes first, unless many folders wait to
      // be freed.
      Job job;
      bool claimed = claimCurrent(job);
      if (!claimed) {
        const bool full = ahead >= options.maxAhead || namesAhead >= options.maxNamesAhead;
        claimed = !full && done.size() < kRetireBatch && claimAhead(job);
      }
      if (!claimed && !done.empty()) {
        std::vector<std::shared_ptr<Node>> freeing;
        freeing.swap(done);
        unlockAndWake(lock);
        freeing.clear();
        lock.lock();
        continue;
      }
      if (!claimed) {
        ++idle;
        wakeWalk();
        if (walkToWake || workerToWake) {
          --idle;
          unlockAndWake(lock);
          lock.lock();
          continue;
        }
        workCv.wait(lock);
        --idle;
        continue;
      }
      wakeWorker();  // while the read-ahead fills up again, the others help
      ++reading;
      self.reading = hostOf(job);
      unlockAndWake(lock);
      Result r = read(job, true);
      lock.lock();
      --reading;
      if (self.leftBehind) {
        // Back from a read a stopped search left it in: the folder is readable again.
        FolderReadAhead::unmarkLeftBehind(self.reading);
        self.leftBehind = false;
      }
      self.reading.clear();
      if (!settle(*job.node, r)) {
        // Freed outside the lock: closing a folder and freeing its names take time.
        unlockAndWake(lock);
        r = Result{};
        job = Job{};
        lock.lock();
      }
    }
    self.ended = true;
    --running;
    endCv.notify_all();
  }

  // A read has ended: its listing is installed, or (false) it is dropped: the walk went past
  // the folder, the search ended, or its last names would take the read-ahead past the bound
  // (the folder then waits, unread, until the walk needs it).
  bool settle(Node& n, Result& r) {
    const bool keep = !stopping && !n.dropped && !r.givenUp && (n.needed || namesAhead + r.unpublished <= hardNames);
    if (!keep) {
      release(n);
      if (!n.dropped) {
        n.state = Node::State::Waiting;
        n.deferred = !stopping;
      }
      if (walkWaits && stopping) {
        walkWaits = false;
        walkToWake = true;
      }
      return false;
    }
    if (!n.needed) count(n, r.unpublished);
    install(n, std::move(r));
    n.state = Node::State::Ready;
    ++readyAhead;
    wakeWalk();
    return true;
  }

  // The walk waits for its folder: it is woken once that is read and a batch after it is too,
  // or the workers have stopped reading (nothing left, the bound, or stuck).
  void wakeWalk() {
    if (walkWaits && current->state == Node::State::Ready &&
        (readyAhead > kBatch || idle > 0 || reading == 0 || ahead >= options.maxAhead ||
         namesAhead >= options.maxNamesAhead)) {
      walkWaits = false;
      walkToWake = true;
    }
  }

  // The walk went past n: what was read below it no longer counts, and a read under way
  // there is dropped when it ends. Only folders read ahead have subfolders known, so this
  // goes no deeper than the bound.
  void drop(Node& n) {
    if (n.state == Node::State::Reading) n.dropped = true;  // its reader releases it
    if (n.state == Node::State::Ready) {
      release(n);
      --readyAhead;
      n.state = Node::State::Taken;
    }
    for (const auto& c : n.children)
      if (c) drop(*c);
  }

  // Into the current folder's child at index; the children passed are dropped. A folder the
  // walk stands in is its own, no longer ahead.
  void enterLocked(std::size_t index) {
    Node* cur = current;
    if (index < cur->next || index >= cur->children.size() || !cur->children[index])
      throw std::logic_error("FolderReadAhead: no such folder to enter");
    for (std::size_t k = cur->next; k < index; ++k)
      if (cur->children[k]) {
        drop(*cur->children[k]);
        retire(std::move(cur->children[k]));
      }
    cur->next = index + 1;
    current = cur->children[index].get();
    current->up = cur;
    current->needed = true;
    if (current->state == Node::State::Reading) release(*current);
  }

  void retire(std::shared_ptr<Node>&& n) {
    if (options.workers == 0 || stopping) {
      n.reset();
      return;
    }
    done.push_back(std::move(n));
    if (idle > 0 && done.size() >= kRetireBatch) workerToWake = true;
  }

  // Back up from the current folder, dropping it. Every folder it entered was left before.
  void leaveLocked() {
    Node* cur = current;
    for (std::size_t k = cur->next; k < cur->children.size(); ++k)
      if (cur->children[k]) drop(*cur->children[k]);
    current = cur->up;
    retire(std::move(current->children[current->next - 1]));
  }

  const Listing* take(Node& n) {
    if (n.state == Node::State::Ready) {
      release(n);
      --readyAhead;
      n.state = Node::State::Taken;
      wakeWorker();
    }
    if (n.error) std::rethrow_exception(n.error);
    return &n.listing;
  }
};

void FolderReadAhead::markLeftBehind(const QString& what) {
  LeftBehind& l = leftBehind();
  const std::lock_guard lock(l.mutex);
  l.folders.insert(what);
  ++l.readers;
}

void FolderReadAhead::unmarkLeftBehind(const QString& what) {
  LeftBehind& l = leftBehind();
  const std::lock_guard lock(l.mutex);
  if (const auto it = l.folders.find(what); it != l.folders.end()) l.folders.erase(it);
  --l.readers;
}

bool FolderReadAhead::isLeftBehind(const QString& what) { return isStuckIn(what); }

int FolderReadAhead::leftBehindReaders() { return daxren::leftBehindReaders(); }

int FolderReadAhead::defaultWorkers() { return std::clamp(int(std::thread::hardware_concurrency()), 2, 4); }

FolderReadAhead::FolderReadAhead(std::vector<std::optional<fs::Folder>> roots, Options options)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  s.options.maxAhead = std::max<std::size_t>(s.options.maxAhead, 1);
  if (const std::size_t bound = namesBoundOverride.load()) s.options.maxNamesAhead = bound;
  if (!s.options.beforeRead) {
    const std::lock_guard lock(hooksMutex);
    s.options.beforeRead = beforeReadHook;
  }
  s.options.maxNamesAhead = std::max<std::size_t>(s.options.maxNamesAhead, 1);
  s.hardNames = 2 * s.options.maxNamesAhead;
  s.top.state = Node::State::Taken;
  for (std::optional<fs::Folder>& root : roots) {
    auto r = std::make_shared<Node>();
    r->folder = std::move(root);
    s.top.children.push_back(std::move(r));
  }
  const std::lock_guard lock(s.mutex);
  for (int i = 0; i < s.options.workers; ++i) s.startWorker();
}

namespace {
std::vector<std::optional<fs::Folder>> oneRoot(std::optional<fs::Folder> root) {
  std::vector<std::optional<fs::Folder>> roots;
  roots.push_back(std::move(root));
  return roots;
}
}  // namespace

FolderReadAhead::FolderReadAhead(std::optional<fs::Folder> root, Options options)
    : FolderReadAhead(oneRoot(std::move(root)), std::move(options)) {}

FolderReadAhead::~FolderReadAhead() {
  stop();
  // Bottom up, one folder at a time: a very deep path would overflow the stack if the
  // nodes were destroyed from the top.
  State& s = *state_;
  const std::lock_guard lock(s.mutex);
  while (s.current != &s.top) s.leaveLocked();
}

void FolderReadAhead::stop() {
  State& s = *state_;
  std::vector<std::thread> ended, stuck;
  {
    std::unique_lock lock(s.mutex);
    s.stopping = true;
    s.workCv.notify_all();
    // Idle workers end at once and most reads within a moment; a worker still reading after
    // that may be in a listing that never returns, and is not waited for.
    s.endCv.wait_for(lock, State::kStopGrace, [&] { return s.running == 0; });
    for (const auto& w : s.workers) {
      if (!w->thread.joinable()) continue;
      if (w->ended) {
        ended.push_back(std::move(w->thread));
        continue;
      }
      stuck.push_back(std::move(w->thread));
      // Counted until its read returns (the worker then takes itself off, under the same lock).
      if (w->reading.isEmpty()) continue;
      w->leftBehind = true;
      FolderReadAhead::markLeftBehind(w->reading);
    }
  }
  for (std::thread& t : ended) t.join();
  for (std::thread& t : stuck) t.detach();
}

void FolderReadAhead::enterRoot(std::size_t index) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.current != &s.top) throw std::logic_error("FolderReadAhead: a root is entered from above the roots");
  s.enterLocked(index);
  s.unlockAndWake(lock);
}

void FolderReadAhead::enter(std::size_t index) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.current == &s.top || s.current->state != Node::State::Taken)
    throw std::logic_error("FolderReadAhead: a subfolder is entered from a folder visited");
  s.enterLocked(index);
  s.unlockAndWake(lock);
}

void FolderReadAhead::leave() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.current == &s.top) throw std::logic_error("FolderReadAhead: nothing to leave");
  s.leaveLocked();
  s.wakeWorker();
  s.unlockAndWake(lock);
}

const FolderReadAhead::Listing* FolderReadAhead::listing(std::chrono::milliseconds wait) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  Node* n = s.current;
  if (n == &s.top) throw std::logic_error("FolderReadAhead: no folder entered");
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    if (n->state == Node::State::Ready || n->state == Node::State::Taken) {
      const Listing* taken = s.take(*n);
      s.unlockAndWake(lock);
      return taken;
    }
    if (n->state == Node::State::Waiting && (s.options.workers == 0 || s.stopping)) {
      // No workers (any more): the walk reads it itself.
      Job job;
      s.prepare(n->up->children[n->up->next - 1], n->up, job);
      lock.unlock();
      Result r = s.read(job, false);
      lock.lock();
      State::install(*n, std::move(r));
      n->state = Node::State::Ready;
      ++s.readyAhead;
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (n->state == Node::State::Waiting) {
      // A worker takes it before anything else; when none comes while every worker is in a
      // read (all of them may be stuck in listings that never end), one more is started.
      if (s.asked != n) {
        s.asked = n;
        s.askedAt = now;
      }
      if (s.idle > 0) {
        s.workerToWake = true;
      } else if (s.reading == s.running && now - s.askedAt >= State::kStartAnotherAfter &&
                 int(s.workers.size()) < s.options.workers + State::kExtraWorkers && leftBehindReaders() < kMostLeft) {
        s.startWorker();
        s.askedAt = now;
      }
    }
    if (now >= deadline) {
      s.unlockAndWake(lock);
      return nullptr;
    }
    s.walkWaits = true;
    if (s.workerToWake) {
      s.unlockAndWake(lock);
      lock.lock();
      if (!s.walkWaits) continue;  // woken meanwhile
    }
    s.readyCv.wait_until(lock, std::min(deadline, now + State::kStartAnotherAfter));
    s.walkWaits = false;
  }
}

const FolderReadAhead::Listing& FolderReadAhead::listing() {
  for (;;)
    if (const Listing* l = listing(std::chrono::milliseconds(1000))) return *l;
}

std::size_t FolderReadAhead::ahead() const {
  const std::lock_guard lock(state_->mutex);
  return state_->ahead;
}

std::size_t FolderReadAhead::mostAhead() const {
  const std::lock_guard lock(state_->mutex);
  return state_->mostAhead;
}

std::size_t FolderReadAhead::namesAhead() const {
  const std::lock_guard lock(state_->mutex);
  return state_->namesAhead;
}

std::size_t FolderReadAhead::mostNamesAhead() const {
  const std::lock_guard lock(state_->mutex);
  return state_->mostNamesAhead;
}

namespace testing {
void failReadsWithBadAlloc(int n, const QString& named) {
  const std::lock_guard lock(hooksMutex);
  badAllocName = named;
  badAllocReads = n;
}
void setNamesAheadBound(std::size_t names) { namesBoundOverride = names; }
void setBeforeRead(std::function<void(const QString& name)> call) {
  const std::lock_guard lock(hooksMutex);
  beforeReadHook = std::move(call);
}
}  // namespace testing

}  // namespace daxren
