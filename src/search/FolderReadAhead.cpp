#include "search/FolderReadAhead.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace daxren {

namespace {

// One folder of the tree as far as it is known: the walk's path from the root to the current
// folder, and below and beside it the folders read ahead and their subfolders still to read.
// Everything the walk has finished with is dropped, so the tree stays as small as the path
// plus what is read ahead.
struct Node {
  enum class State { Waiting, Reading, Ready, Taken };
  State state = State::Waiting;
  bool dropped = false;  // the walk went past it while a worker was reading it
  QString name;          // its exact name in its parent's listing
  Node* up = nullptr;    // its parent, once the walk has entered it
  // Held open once read, so that its subfolders open relative to it. Kept unread (a copy
  // reads the listing), so the workers' copies of it for the subfolders cost nothing.
  std::optional<fs::Folder> folder;
  FolderReadAhead::Listing listing;
  std::exception_ptr error;  // anything but FsError from the read, for the walk to see
  std::size_t names = 0;     // entries of the listing, while it counts against the bound
  // Per index of listing.subFolders: the subfolders the walk enters (null for the others).
  std::vector<std::shared_ptr<Node>> children;
  std::size_t next = 0;  // the first child the walk has not entered or passed
};

// What a reader needs, copied under the lock so that it reads without it.
struct Job {
  std::shared_ptr<Node> node;
  std::optional<fs::Folder> self;    // the root's own folder
  std::optional<fs::Folder> parent;  // otherwise: the parent's, to open the folder from
};

struct Result {
  std::optional<fs::Folder> folder;
  FolderReadAhead::Listing listing;
  std::exception_ptr error;
  std::vector<std::shared_ptr<Node>> children;
};

}  // namespace

struct FolderReadAhead::State {
  Options options;
  mutable std::mutex mutex;
  std::condition_variable workCv;   // workers: something to read may have turned up
  std::condition_variable readyCv;  // the walk: a listing it waits for is ready
  bool stopping = false;
  int idle = 0;            // workers waiting for something to read
  bool walkWaits = false;  // the walk waits for a listing under way
  Node top;                // above the root: its one child is the root
  Node* current = &top;
  std::size_t ahead = 0, namesAhead = 0, mostAhead = 0;
  std::vector<std::thread> workers;
  // Folders the walk is done with, for a worker to free: closing a folder costs the system
  // about as much as reading a small one, and the walk should not wait for it.
  std::vector<std::shared_ptr<Node>> done;

  // The first folder still to read, in the walk's order from where it stands: the current
  // folder itself, then for it and each folder above it the subfolders it has not entered
  // yet, each with whatever of its subtree is already known. A folder being read hides its
  // subtree, which is not known yet. Only the first maxAhead folders in that order are looked
  // at: subfolders found in a folder just read come before the folders after it, and should
  // not wait behind them. The folder found is marked as being read.
  bool claim(Job& job) {
    if (current != &top && current->state == Node::State::Waiting) {
      Node* up = current->up;
      prepare(up->children[up->next - 1], up, job);
      return true;
    }
    std::size_t seen = 0;
    for (Node* p = current; p != nullptr && seen < options.maxAhead; p = p->up)
      for (std::size_t k = p->next; k < p->children.size() && seen < options.maxAhead; ++k)
        if (p->children[k] && claimBelow(p->children[k], p, job, seen)) return true;
    return false;
  }
  bool claimBelow(const std::shared_ptr<Node>& n, Node* parent, Job& job, std::size_t& seen) {
    ++seen;
    if (n->state == Node::State::Waiting) {
      prepare(n, parent, job);
      return true;
    }
    if (n->state != Node::State::Ready) return false;
    for (std::size_t k = 0; k < n->children.size() && seen < options.maxAhead; ++k)
      if (n->children[k] && claimBelow(n->children[k], n.get(), job, seen)) return true;
    return false;
  }
  void prepare(const std::shared_ptr<Node>& n, Node* parent, Job& job) const {
    job.node = n;
    if (parent == &top)
      job.self = n->folder;
    else
      job.parent = parent->folder;
    n->state = Node::State::Reading;
  }

  // Outside the lock: opens the folder as the walk would (relative to its parent, by its
  // exact name) and reads it. A folder that cannot be opened or read gives no listing.
  Result read(const Job& job) const {
    if (options.beforeRead) options.beforeRead(job.node->name);
    Result r;
    if (job.parent)
      r.folder = job.parent->child(job.node->name);
    else
      r.folder = job.self;
    if (!r.folder) return r;
    try {
      fs::Folder reader = *r.folder;
      r.listing.files = reader.Files();
      r.listing.subFolders = reader.SubFolders();
      r.listing.host = reader.hostPath();
      r.listing.readable = true;
    } catch (const fs::FsError&) {
      r.listing = Listing{};
    } catch (...) {
      r.listing = Listing{};
      r.error = std::current_exception();
    }
    r.children.reserve(r.listing.subFolders.items.size());
    for (const fs::FolderItem& s : r.listing.subFolders) {
      std::shared_ptr<Node> c;
      if (!options.enters || options.enters(s.Name)) {
        c = std::make_shared<Node>();
        c->name = s.Name;
      }
      r.children.push_back(std::move(c));
    }
    return r;
  }

  static void install(Node& n, Result&& r) {
    n.folder = std::move(r.folder);
    n.listing = std::move(r.listing);
    n.error = r.error;
    n.children = std::move(r.children);
    n.names = std::size_t(n.listing.files.items.size() + n.listing.subFolders.items.size());
  }

  // A waiting worker is woken only once the walk has taken half of what was read ahead (or
  // had to read a folder itself): it then reads until the bound again, rather than sleeping
  // and waking for every listing the walk takes.
  void wakeWorker(bool urgent = false) {
    if (idle > 0 && (urgent ? ahead < options.maxAhead : ahead <= options.maxAhead / 2)) workCv.notify_one();
  }

  void work() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      // Reading comes first, unless many folders wait to be freed.
      Job job;
      const bool full = ahead >= options.maxAhead || namesAhead >= options.maxNamesAhead;
      const bool claimed = !full && done.size() < kRetireBatch && claim(job);
      if (!claimed && !done.empty()) {
        std::vector<std::shared_ptr<Node>> freeing;
        freeing.swap(done);
        lock.unlock();
        freeing.clear();
        lock.lock();
        continue;
      }
      if (!claimed) {
        ++idle;
        workCv.wait(lock);
        --idle;
        continue;
      }
      mostAhead = std::max(mostAhead, ++ahead);
      wakeWorker();  // while the read-ahead fills up again, the others help
      lock.unlock();
      Result r = read(job);
      lock.lock();
      Node& n = *job.node;
      if (n.dropped) {
        --ahead;  // the walk went past it meanwhile: nobody takes it
        continue;
      }
      install(n, std::move(r));
      namesAhead += n.names;
      n.state = Node::State::Ready;
      if (walkWaits) readyCv.notify_one();
    }
  }

  // The walk went past n: what was read below it no longer counts, and a read under way
  // there is dropped when it ends. Only folders read ahead have subfolders known, so this
  // goes no deeper than the bound.
  void drop(Node& n) {
    if (n.state == Node::State::Reading) n.dropped = true;
    if (n.state == Node::State::Ready) {
      --ahead;
      namesAhead -= n.names;
      n.state = Node::State::Taken;
    }
    for (const auto& c : n.children)
      if (c) drop(*c);
  }

  // Into the current folder's child at index; the children passed are dropped.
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
  }

  void retire(std::shared_ptr<Node>&& n) {
    if (options.workers == 0 || stopping) {
      n.reset();
      return;
    }
    done.push_back(std::move(n));
    if (idle > 0 && done.size() >= kRetireBatch) workCv.notify_one();
  }
  static constexpr std::size_t kRetireBatch = 32;

  // Back up from the current folder, dropping it. Every folder it entered was left before.
  void leaveLocked() {
    Node* cur = current;
    for (std::size_t k = cur->next; k < cur->children.size(); ++k)
      if (cur->children[k]) drop(*cur->children[k]);
    current = cur->up;
    retire(std::move(current->children[current->next - 1]));
  }
};

int FolderReadAhead::defaultWorkers() { return std::clamp(int(std::thread::hardware_concurrency()), 2, 4); }

FolderReadAhead::FolderReadAhead(std::vector<std::optional<fs::Folder>> roots, Options options)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  s.options.maxAhead = std::max<std::size_t>(s.options.maxAhead, 1);
  s.top.state = Node::State::Taken;
  for (std::optional<fs::Folder>& root : roots) {
    auto r = std::make_shared<Node>();
    r->folder = std::move(root);
    s.top.children.push_back(std::move(r));
  }
  for (int i = 0; i < s.options.workers; ++i) s.workers.emplace_back([&s] { s.work(); });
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
  std::lock_guard lock(s.mutex);
  while (s.current != &s.top) s.leaveLocked();
}

void FolderReadAhead::stop() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.workCv.notify_all();
  for (std::thread& t : s.workers)
    if (t.joinable()) t.join();
  s.workers.clear();
}

void FolderReadAhead::enterRoot(std::size_t index) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.current != &s.top) throw std::logic_error("FolderReadAhead: a root is entered from above the roots");
  s.enterLocked(index);
}

void FolderReadAhead::enter(std::size_t index) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.current == &s.top || s.current->state != Node::State::Taken)
    throw std::logic_error("FolderReadAhead: a subfolder is entered from a folder visited");
  s.enterLocked(index);
}

void FolderReadAhead::leave() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.current == &s.top) throw std::logic_error("FolderReadAhead: nothing to leave");
  s.leaveLocked();
  s.wakeWorker();
}

const FolderReadAhead::Listing& FolderReadAhead::listing() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  Node* n = s.current;
  if (n == &s.top) throw std::logic_error("FolderReadAhead: no folder entered");
  while (n->state == Node::State::Reading) {
    s.walkWaits = true;
    s.readyCv.wait(lock);
    s.walkWaits = false;
  }
  if (n->state == Node::State::Ready) {
    --s.ahead;
    s.namesAhead -= n->names;
    n->state = Node::State::Taken;
    s.wakeWorker();
  } else if (n->state == Node::State::Waiting) {
    // No worker has started on it: the walk reads it itself rather than wait, and the
    // workers had better catch up.
    Job job;
    s.prepare(n->up->children[n->up->next - 1], n->up, job);
    lock.unlock();
    Result r = s.read(job);
    lock.lock();
    State::install(*n, std::move(r));
    n->state = Node::State::Taken;
    s.wakeWorker(true);
  }
  if (n->error) std::rethrow_exception(n->error);
  return n->listing;
}

std::size_t FolderReadAhead::ahead() const {
  std::lock_guard lock(state_->mutex);
  return state_->ahead;
}

std::size_t FolderReadAhead::mostAhead() const {
  std::lock_guard lock(state_->mutex);
  return state_->mostAhead;
}

}  // namespace daxren
