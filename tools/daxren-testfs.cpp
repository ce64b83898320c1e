// daxren-testfs BACKING MOUNTPOINT [options] [-- fuse options]
// A FUSE file system for tests: passes BACKING through at MOUNTPOINT, and on request misbehaves
// the way removable disks and network mounts do. Runs in the foreground until unmounted.
//   --refuse-noreplace  rename with any flag (RENAME_NOREPLACE, RENAME_EXCHANGE) fails EINVAL;
//                       a plain rename works, replacing the target
//   --no-links          link() fails EPERM
//   --hang NAME         listing a folder named NAME blocks until unmounted or until
//                       BACKING/NAME.release exists
//   --hang-read NAME    a read past the first 64 KB of a file named NAME blocks the same way,
//                       until BACKING/NAME.release exists
//   --fail-read NAME    a read past the first 64 KB of a file named NAME fails with EIO, as a
//                       failing disk's would
//   --hang-seconds S    ... or for S seconds at most
//   --delay-ms N        each readdir waits N ms first
//   --cycle NAME        a folder named NAME is the root again: root's inode, root's listing
//   --fold-case         names are found in any ASCII case; a name taken in another case is EEXIST
#define FUSE_USE_VERSION 35

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  std::string backing;     // absolute, no trailing slash
  std::string mountpoint;  // absolute, as /proc/self/mountinfo shows it
  bool refuseNoreplace = false;
  bool noLinks = false;
  bool foldCase = false;
  std::string hang;
  std::string hangRead;
  std::string failRead;
  long hangSeconds = -1;  // -1: until released
  long delayMs = 0;
  std::string cycle;
};

// Set once before the loop starts; the worker threads only read it.
Options opt;

int fail() { return -errno; }

std::vector<std::string> components(const char* path) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = path; *p; ++p) {
    if (*p == '/') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string lastComponent(const char* path) {
  const std::vector<std::string> parts = components(path);
  return parts.empty() ? std::string() : parts.back();
}

// The entry of dir whose name equals name but for ASCII case, the exact one first; empty if none.
std::string findFolded(const std::string& dir, const std::string& name) {
  struct stat st {};
  if (::lstat((dir + '/' + name).c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (const dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// The backing path of parts: a cycle folder restarts at the root, and with --fold-case each
// name is matched in any case. A missing name stays as given, for creation or ENOENT.
std::string backingOf(const std::vector<std::string>& parts) {
  std::string cur = opt.backing;
  for (const std::string& part : parts) {
    if (!opt.cycle.empty() && part == opt.cycle) {
      cur = opt.backing;
      continue;
    }
    const std::string folded = opt.foldCase ? findFolded(cur, part) : std::string();
    cur += '/';
    cur += folded.empty() ? part : folded;
  }
  return cur;
}

std::string backingOf(const char* path) { return backingOf(components(path)); }

// Where a new entry named by path goes: its parent resolved, its own name as given. With
// --fold-case, existing is the entry already there under that name in any case, or empty.
std::string backingOfNew(const char* path, std::string* existing) {
  std::vector<std::string> parts = components(path);
  const std::string name = parts.empty() ? std::string() : parts.back();
  if (!parts.empty()) parts.pop_back();
  const std::string parent = backingOf(parts);
  if (existing) {
    existing->clear();
    if (opt.foldCase) {
      const std::string folded = findFolded(parent, name);
      if (!folded.empty()) *existing = parent + '/' + folded;
    }
  }
  return parent + '/' + name;
}

// A name taken in another case counts as taken, as on vfat and exFAT.
int refuseFoldedDuplicate(const char* path, std::string& target) {
  std::string existing;
  target = backingOfNew(path, &existing);
  return !existing.empty() && existing != target ? -EEXIST : 0;
}

// mountinfo escapes space, tab, newline and backslash as octal.
std::string escapedMountPath(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// A lazy unmount detaches the mount at once but ends the connection only when the last
// request returns: a hung listing has to notice the detach itself.
bool stillMounted() {
  std::ifstream in("/proc/self/mountinfo");
  const std::string want = escapedMountPath(opt.mountpoint);
  std::string line;
  while (std::getline(in, line)) {
    // Fields: id parent major:minor root mountpoint ...
    std::size_t pos = 0;
    for (int field = 0; field < 4 && pos != std::string::npos; ++field) {
      pos = line.find(' ', pos);
      if (pos != std::string::npos) ++pos;
    }
    if (pos == std::string::npos) continue;
    const std::size_t end = line.find(' ', pos);
    if (line.compare(pos, end == std::string::npos ? std::string::npos : end - pos, want) == 0) return true;
  }
  return false;
}

// A request already handed to the file system keeps its caller waiting even through SIGKILL:
// a hang that outlived a killed test would leave an unkillable process and this daemon behind.
bool callerKilled() {
  const fuse_context* ctx = fuse_get_context();
  if (!ctx || ctx->pid <= 0) return false;
  std::ifstream in("/proc/" + std::to_string(ctx->pid) + "/status");
  if (!in) return true;  // gone already
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    const unsigned long long pending = std::strtoull(line.c_str() + 7, nullptr, 16);
    if (pending & (1ULL << (SIGKILL - 1))) return true;
  }
  return false;
}

bool sessionEnded() {
  const fuse_context* ctx = fuse_get_context();
  return ctx && ctx->fuse && fuse_session_exited(fuse_get_session(ctx->fuse));
}

// --hang: holds a listing of the named folder. Polls rather than waits on a signal so that the
// release can come from any process writing into the backing folder.
int holdUntilReleased(const std::string& name) {
  const std::string release = opt.backing + '/' + name + ".release";
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (::access(release.c_str(), F_OK) == 0) return 0;
    if (opt.hangSeconds >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(opt.hangSeconds))
      return 0;
    if (sessionEnded() || !stillMounted() || callerKilled()) return -ENOTCONN;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int hangIfAsked(const char* path) {
  if (opt.hang.empty() || lastComponent(path) != opt.hang) return 0;
  return holdUntilReleased(opt.hang);
}

ino_t rootInode() {
  struct stat st {};
  return ::lstat(opt.backing.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Open files and folders alike keep their backing descriptor as libfuse's handle.
int fdOf(const fuse_file_info* fi) { return static_cast<int>(fi->fh); }

void* tfsInit(fuse_conn_info*, fuse_config* cfg) {
  // The tests change the backing folder behind the mount's back (release files, fixtures):
  // the kernel asks every time instead of trusting what it saw.
  cfg->use_ino = 1;
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  // An unlinked open file goes away as on a disk, not into a .fuse_hidden file in listings;
  // its open handle still works (libfuse then passes no path).
  cfg->hard_remove = 1;
  return nullptr;
}

int tfsGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
  if (fi) return ::fstat(fdOf(fi), st) == 0 ? 0 : fail();
  return ::lstat(backingOf(path).c_str(), st) == 0 ? 0 : fail();
}

int tfsAccess(const char* path, int mask) { return ::access(backingOf(path).c_str(), mask) == 0 ? 0 : fail(); }

int tfsReadlink(const char* path, char* buf, size_t size) {
  if (size == 0) return -EINVAL;
  const ssize_t n = ::readlink(backingOf(path).c_str(), buf, size - 1);
  if (n < 0) return fail();
  buf[n] = '\0';
  return 0;
}

int tfsOpendir(const char* path, fuse_file_info* fi) {
  if (const int hung = hangIfAsked(path)) return hung;
  const int fd = ::open(backingOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail();
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int tfsReaddir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info* fi, fuse_readdir_flags) {
  if (path)
    if (const int hung = hangIfAsked(path)) return hung;
  if (opt.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opt.delayMs));
  // The whole listing in one call (offset 0): the library serves the kernel's later offsets.
  const int copy = ::dup(fdOf(fi));
  if (copy < 0) return fail();
  DIR* d = ::fdopendir(copy);
  if (!d) {
    const int err = errno;
    ::close(copy);
    return -err;
  }
  ::rewinddir(d);
  const ino_t root = opt.cycle.empty() ? 0 : rootInode();
  int rc = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      rc = errno != 0 ? fail() : 0;
      break;
    }
    struct stat st {};
    st.st_ino = !opt.cycle.empty() && opt.cycle == e->d_name ? root : e->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
    if (filler(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  ::closedir(d);
  return rc;
}

int tfsReleasedir(const char*, fuse_file_info* fi) {
  ::close(fdOf(fi));
  return 0;
}

int tfsFsyncdir(const char*, int, fuse_file_info* fi) { return ::fsync(fdOf(fi)) == 0 ? 0 : fail(); }

int tfsMknod(const char* path, mode_t mode, dev_t rdev) {
  std::string target;
  if (const int taken = refuseFoldedDuplicate(path, target)) return taken;
  const int rc = S_ISFIFO(mode) ? ::mkfifo(target.c_str(), mode) : ::mknod(target.c_str(), mode, rdev);
  return rc == 0 ? 0 : fail();
}

int tfsMkdir(const char* path, mode_t mode) {
  std::string target;
  if (const int taken = refuseFoldedDuplicate(path, target)) return taken;
  return ::mkdir(target.c_str(), mode) == 0 ? 0 : fail();
}

int tfsUnlink(const char* path) { return ::unlink(backingOf(path).c_str()) == 0 ? 0 : fail(); }

int tfsRmdir(const char* path) { return ::rmdir(backingOf(path).c_str()) == 0 ? 0 : fail(); }

int tfsSymlink(const char* to, const char* path) {
  std::string target;
  if (const int taken = refuseFoldedDuplicate(path, target)) return taken;
  return ::symlink(to, target.c_str()) == 0 ? 0 : fail();
}

int tfsRename(const char* from, const char* to, unsigned int flags) {
  // As FUSE file systems without rename flags do: the kernel reports ENOSYS as EINVAL, and
  // from then on refuses flags without asking.
  if (flags != 0 && opt.refuseNoreplace) return -ENOSYS;
  const std::string source = backingOf(from);
  std::string existing;
  std::string target = backingOfNew(to, &existing);
  // Onto a name taken in another case: a case-only rename of the file itself keeps the new
  // spelling; any other file of that name is the one replaced.
  if (!existing.empty() && existing != source) target = existing;
  return ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), flags) == 0 ? 0 : fail();
}

int tfsLink(const char* from, const char* to) {
  if (opt.noLinks) return -EPERM;
  std::string target;
  if (const int taken = refuseFoldedDuplicate(to, target)) return taken;
  return ::link(backingOf(from).c_str(), target.c_str()) == 0 ? 0 : fail();
}

int tfsChmod(const char* path, mode_t mode, fuse_file_info* fi) {
  if (fi) return ::fchmod(fdOf(fi), mode) == 0 ? 0 : fail();
  return ::chmod(backingOf(path).c_str(), mode) == 0 ? 0 : fail();
}

int tfsChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  if (fi) return ::fchown(fdOf(fi), uid, gid) == 0 ? 0 : fail();
  return ::lchown(backingOf(path).c_str(), uid, gid) == 0 ? 0 : fail();
}

int tfsTruncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi) return ::ftruncate(fdOf(fi), size) == 0 ? 0 : fail();
  return ::truncate(backingOf(path).c_str(), size) == 0 ? 0 : fail();
}

int tfsUtimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
  if (fi) return ::futimens(fdOf(fi), tv) == 0 ? 0 : fail();
  return ::utimensat(AT_FDCWD, backingOf(path).c_str(), tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int tfsCreate(const char* path, mode_t mode, fuse_file_info* fi) {
  std::string target;
  if (const int taken = refuseFoldedDuplicate(path, target)) return taken;
  const int fd = ::open(target.c_str(), fi->flags | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return fail();
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int tfsOpen(const char* path, fuse_file_info* fi) {
  const int fd = ::open(backingOf(path).c_str(), fi->flags | O_CLOEXEC);
  if (fd < 0) return fail();
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int tfsRead(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  // --hang-read: the file's first 64 KB (its header) come, the rest does not.
  if (!opt.hangRead.empty() && path && lastComponent(path) == opt.hangRead && offset + off_t(size) > 65536)
    if (const int hung = holdUntilReleased(opt.hangRead)) return hung;
  if (!opt.failRead.empty() && path && lastComponent(path) == opt.failRead && offset + off_t(size) > 65536) return -EIO;
  const ssize_t n = ::pread(fdOf(fi), buf, size, offset);
  return n < 0 ? fail() : static_cast<int>(n);
}

int tfsWrite(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t n = ::pwrite(fdOf(fi), buf, size, offset);
  return n < 0 ? fail() : static_cast<int>(n);
}

int tfsStatfs(const char*, struct statvfs* st) { return ::statvfs(opt.backing.c_str(), st) == 0 ? 0 : fail(); }

int tfsFlush(const char*, fuse_file_info* fi) {
  // close() of a duplicate reports the delayed write errors a close of the original would.
  const int dup = ::dup(fdOf(fi));
  if (dup < 0) return fail();
  return ::close(dup) == 0 ? 0 : fail();
}

int tfsRelease(const char*, fuse_file_info* fi) {
  ::close(fdOf(fi));
  return 0;
}

int tfsFsync(const char*, int dataOnly, fuse_file_info* fi) {
  const int rc = dataOnly ? ::fdatasync(fdOf(fi)) : ::fsync(fdOf(fi));
  return rc == 0 ? 0 : fail();
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.init = tfsInit;
  ops.getattr = tfsGetattr;
  ops.access = tfsAccess;
  ops.readlink = tfsReadlink;
  ops.opendir = tfsOpendir;
  ops.readdir = tfsReaddir;
  ops.releasedir = tfsReleasedir;
  ops.fsyncdir = tfsFsyncdir;
  ops.mknod = tfsMknod;
  ops.mkdir = tfsMkdir;
  ops.unlink = tfsUnlink;
  ops.rmdir = tfsRmdir;
  ops.symlink = tfsSymlink;
  ops.rename = tfsRename;
  ops.link = tfsLink;
  ops.chmod = tfsChmod;
  ops.chown = tfsChown;
  ops.truncate = tfsTruncate;
  ops.utimens = tfsUtimens;
  ops.create = tfsCreate;
  ops.open = tfsOpen;
  ops.read = tfsRead;
  ops.write = tfsWrite;
  ops.statfs = tfsStatfs;
  ops.flush = tfsFlush;
  ops.release = tfsRelease;
  ops.fsync = tfsFsync;
  return ops;
}

const char kUsage[] =
    "usage: daxren-testfs BACKING MOUNTPOINT [--refuse-noreplace] [--no-links] [--hang NAME]\n"
    "       [--hang-read NAME] [--fail-read NAME] [--hang-seconds S] [--delay-ms N] [--cycle NAME] [--fold-case] [-- "
    "FUSE_OPTIONS]\n";

// One line, so that whoever started it can pass it on as the reason.
int usage(const char* why) {
  std::fprintf(stderr, "daxren-testfs: %s (daxren-testfs --help lists the options)\n", why);
  return 2;
}

bool parseCount(const char* text, long* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
  *out = v;
  return true;
}

// A plain name: the options match one path component.
bool isName(const std::string& s) { return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos; }

std::string absoluteFolder(const std::string& path, const char* what, std::string* error) {
  char resolved[PATH_MAX];
  struct stat st {};
  if (!::realpath(path.c_str(), resolved) || ::stat(resolved, &st) != 0) {
    *error = std::string(what) + " " + path + ": " + std::strerror(errno);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = std::string(what) + " " + path + " is not a folder";
    return {};
  }
  return resolved;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::vector<std::string> fuseOptions;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 < argc) return argv[++i];
      usage((std::string(name) + " needs a value").c_str());
      return nullptr;
    };
    if (a == "--") {
      for (++i; i < argc; ++i) fuseOptions.emplace_back(argv[i]);
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--refuse-noreplace") {
      opt.refuseNoreplace = true;
    } else if (a == "--no-links") {
      opt.noLinks = true;
    } else if (a == "--fold-case") {
      opt.foldCase = true;
    } else if (a == "--hang" || a == "--cycle" || a == "--hang-read" || a == "--fail-read") {
      const char* v = value(a.c_str());
      if (!v) return 2;
      if (!isName(v))
        return usage(
            (a + (a == "--hang-read" ? " takes a file's name" : " takes a folder's name") + ", not a path: " + v)
                .c_str());
      (a == "--hang" ? opt.hang : a == "--cycle" ? opt.cycle : a == "--hang-read" ? opt.hangRead : opt.failRead) = v;
    } else if (a == "--hang-seconds" || a == "--delay-ms") {
      const char* v = value(a.c_str());
      if (!v) return 2;
      if (!parseCount(v, a == "--delay-ms" ? &opt.delayMs : &opt.hangSeconds))
        return usage((a + " takes a whole number of 0 or more, not " + v).c_str());
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(("unknown option " + a).c_str());
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return usage("needs a backing folder and a mount point");
  std::string error;
  opt.backing = absoluteFolder(positional[0], "backing folder", &error);
  if (opt.backing.empty()) return usage(error.c_str());
  opt.mountpoint = absoluteFolder(positional[1], "mount point", &error);
  if (opt.mountpoint.empty()) return usage(error.c_str());
  if (opt.backing == "/") return usage("the backing folder cannot be the system's root");
  if (opt.mountpoint == opt.backing || opt.mountpoint.rfind(opt.backing + '/', 0) == 0)
    return usage("the mount point cannot be inside the backing folder: the file system would list itself");

  // Foreground, so that whoever started it can wait for it and stop it; multi-threaded, so
  // that a hung listing does not hold up every other request.
  std::vector<std::string> args = {argv[0], opt.mountpoint, "-f", "-o", "fsname=daxren-testfs,subtype=daxren-testfs"};
  args.insert(args.end(), fuseOptions.begin(), fuseOptions.end());
  std::vector<char*> fuseArgv;
  fuseArgv.reserve(args.size() + 1);
  for (std::string& s : args) fuseArgv.push_back(s.data());
  fuseArgv.push_back(nullptr);
  const fuse_operations ops = operations();
  return fuse_main(static_cast<int>(args.size()), fuseArgv.data(), &ops, nullptr);
}
