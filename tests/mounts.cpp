/*
 * Mounts a real file system in a temporary folder for a test and takes it down again, or says why
 * this machine cannot. The factory runs start(), which either calls mount(2) itself or forks a
 * user-space driver, and then waits until the mount point shows another device. Failures travel
 * back as one line of text through the why pointers and become a skip reason. The object owns the
 * driver process, the loop device and the folder, and its destructor also cleans up a start that
 * stopped halfway, so each step records what it made as soon as it has it.
 */
#include "mounts.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace daxren::test {

namespace {

constexpr int kMountWaitMs = 10000;  // a driver that has not mounted by then will not
constexpr int kDriverExitMs = 5000;  // after the unmount, before the driver is killed
constexpr int kCommandMs = 30000;    // mkfs of 64 MB, fusermount3
// 64 MB is 67,108,864 bytes; resizing a new file to that length leaves it sparse.
constexpr qint64 kImageBytes = 64LL << 20;

// The result is a temporary: its constData() may be used within the same call, but must not be
// kept beyond it.
QByteArray bytes(const QString& path) { return QFile::encodeName(path); }

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Trimming first keeps closing newlines from counting as the last line: "a\nb\n" gives "b". Blank
// output gives an empty string, which callers can test for.
QString lastLine(const QString& output) {
  const QStringList lines = output.trimmed().split(QLatin1Char('\n'));
  return lines.isEmpty() ? QString() : lines.last().trimmed();
}

// Drivers and mkfs live in sbin, which an ordinary user's PATH may leave out.
QString findProgram(const QString& name) {
  // The user's PATH wins; the fixed folders are searched only when it has no match. An empty
  // result means not installed.
  QString found = QStandardPaths::findExecutable(name);
  if (!found.isEmpty()) return found;
  return QStandardPaths::findExecutable(
      name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

// Looks for the helper at the path set at build time, then beside the test's own folder, then on
// PATH. An empty result is turned into a skip reason by start().
QString findTestFs() {
#ifdef DAXREN_TESTFS
  if (QFileInfo(QStringLiteral(DAXREN_TESTFS)).isExecutable()) return QStringLiteral(DAXREN_TESTFS);
#endif
  const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/daxren-testfs");
  if (QFileInfo(beside).isExecutable()) return QFileInfo(beside).canonicalFilePath();
  return QStandardPaths::findExecutable(QStringLiteral("daxren-testfs"));
}

// Runs a short command to its end; on failure *why gets its last line of output.
bool run(const QString& program, const QStringList& args, QString* why) {
  QProcess p;
  // Both streams are merged so that lastLine() finds the message whichever one the tool wrote it
  // to.
  p.setProcessChannelMode(QProcess::MergedChannels);
  // A tool that asks a question reads end of file here instead of waiting for an answer.
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(program, args);
  if (!p.waitForStarted(kCommandMs)) {
    if (why) *why = program + QStringLiteral(": ") + p.errorString();
    return false;
  }
  if (!p.waitForFinished(kCommandMs)) {
    p.kill();
    p.waitForFinished(1000);
    if (why) *why = program + QStringLiteral(" did not finish");
    return false;
  }
  // The exit code means something only after a normal exit, so a crash is ruled out first.
  if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return true;
  if (why) *why = QFileInfo(program).fileName() + QStringLiteral(": ") + lastLine(QString::fromLocal8Bit(p.readAll()));
  return false;
}

// Undoes the octal escapes of the kernel's mount table, where a space in a path would otherwise
// split the field: "/tmp/a\040b" holds 040, octal for 32, and becomes "/tmp/a b". A backslash
// without three characters after it is kept as it is.
QString unescapeMountInfo(const QByteArray& field) {
  QByteArray out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += char(field.mid(i + 1, 3).toInt(nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return QFile::decodeName(out);
}

// From the kernel's table rather than stat(): stat() of a mount whose driver stopped
// answering would wait with it.
bool mountedAt(const QString& canonicalPath) {
  QFile f(QStringLiteral("/proc/self/mountinfo"));
  if (!f.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    // The fifth field is the mount point. The comparison is exact, so a path that still runs
    // through a symbolic link would not match; an unreadable table counts as not mounted.
    if (fields.size() > 4 && unescapeMountInfo(fields[4]) == canonicalPath) return true;
  }
  return false;
}

// Attaches image to a free loop device that frees itself once the last holder closes it, so
// that even a crashed test leaves no device behind. Returns the open device, or -1.
int attachLoop(const QString& image, QString* device, QString* why) {
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    *why = QStringLiteral("no loop device: /dev/loop-control: ") + errnoText(errno);
    return -1;
  }
  // If this open fails, the loop below is not entered and the errno text set next is the reason
  // given.
  const int backing = ::open(bytes(image).constData(), O_RDWR | O_CLOEXEC);
  int result = -1;
  *why = QStringLiteral("no loop device: ") + errnoText(errno);
  // Another process may take the free device between the question and the claim: ask again.
  for (int attempt = 0; backing >= 0 && attempt < 20 && result < 0; ++attempt) {
    // The answer is a number, such as 3 for /dev/loop3, and reserves nothing.
    const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (n < 0) {
      *why = QStringLiteral("no loop device: ") + errnoText(errno);
      break;
    }
    *device = QStringLiteral("/dev/loop%1").arg(n);
    const int fd = ::open(bytes(*device).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      *why = QStringLiteral("no loop device: %1: %2").arg(*device, errnoText(errno));
      break;
    }
    loop_config config{};
    config.fd = static_cast<__u32>(backing);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    // The name is only a label and is cut to leave room for the terminating zero, which the zeroed
    // config already supplies.
    const QByteArray name = bytes(image).left(LO_NAME_SIZE - 1);
    std::memcpy(config.info.lo_file_name, name.constData(), static_cast<size_t>(name.size()));
    if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
      // The descriptor stays open on success: with autoclear set, closing it before a mount or
      // driver holds the device would free the device.
      result = fd;
    } else {
      // Saved first, because close() may change errno.
      const int err = errno;
      ::close(fd);
      *why = QStringLiteral("no loop device: %1: %2").arg(*device, errnoText(err));
      // EBUSY means the device was claimed by someone else, so another is asked for, up to 20
      // times. Other errors would not improve by asking again.
      if (err != EBUSY) break;
    }
  }
  // The configured loop device keeps its own reference to the image, so this descriptor is no
  // longer needed.
  if (backing >= 0) ::close(backing);
  ::close(control);
  return result;
}

bool isRoot() { return ::geteuid() == 0; }

}  // namespace

QString Mount::name(Kind kind) {
  switch (kind) {
    case Kind::Tmpfs: return QStringLiteral("tmpfs");
    case Kind::ExfatFuse: return QStringLiteral("exfat");
    case Kind::VfatFuse: return QStringLiteral("vfat");
    case Kind::Ntfs3g: return QStringLiteral("ntfs");
    case Kind::TestFs: return QStringLiteral("daxren-testfs");
    case Kind::Ext4: return QStringLiteral("ext4");
    case Kind::Xfs: return QStringLiteral("xfs");
    case Kind::Btrfs: return QStringLiteral("btrfs");
  }
  return {};
}

// Returns the mounted file system, or null with the reason in skipReason, which may itself be
// null. The options reach only tmpfs and the daxren-testfs helper; the other kinds ignore them.
std::unique_ptr<Mount> Mount::make(Kind kind, const QStringList& options, QString* skipReason) {
  std::unique_ptr<Mount> m(new Mount(kind));
  QString why;
  if (m->start(options, &why)) return m;
  if (skipReason) *skipReason = QStringLiteral("cannot mount %1: %2").arg(name(kind), why);
  return nullptr;  // the destructor undoes whatever part was done
}

bool Mount::start(const QStringList& options, QString* why) {
  if (!dir_.isValid()) {
    *why = QStringLiteral("no temporary folder: ") + dir_.errorString();
    return false;
  }
  // Made canonical because the mount table lists resolved paths, and mountedAt() compares them as
  // text.
  mountPoint_ = QDir(dir_.path()).canonicalPath() + QStringLiteral("/mnt");
  if (!QDir().mkpath(mountPoint_)) {
    *why = QStringLiteral("cannot make ") + mountPoint_;
    return false;
  }

  if (kind_ == Kind::Tmpfs) {
    // Options given replace the default size rather than add to it: {"size=1m", "mode=700"}
    // becomes "size=1m,mode=700".
    const QByteArray data = (options.isEmpty() ? QStringLiteral("size=64m") : options.join(QLatin1Char(','))).toUtf8();
    if (::mount("tmpfs", bytes(mountPoint_).constData(), "tmpfs", 0, data.constData()) != 0) {
      const int err = errno;
      *why = err == EPERM ? QStringLiteral("not permitted: needs root") : errnoText(err);
      return false;
    }
    // Tells unmount() to use umount2() rather than fusermount3.
    kernelMount_ = true;
    return waitMounted(why);
  }

  if (kind_ == Kind::Ext4 || kind_ == Kind::Xfs || kind_ == Kind::Btrfs) return startKernelDisk(why);

  // The kinds left all need FUSE, so this is checked before any image is made.
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    *why = QStringLiteral("not permitted: needs root and /dev/fuse");
    return false;
  }

  struct Driver {
    const char* mkfs;
    QStringList mkfsArgs;
    const char* program;
  };
  Driver d{};
  switch (kind_) {
    case Kind::ExfatFuse: d = {"mkfs.exfat", {}, "mount.exfat-fuse"}; break;
    case Kind::VfatFuse: d = {"mkfs.vfat", {QStringLiteral("-F"), QStringLiteral("32")}, "fusefat"}; break;
    case Kind::Ntfs3g:
      d = {"mkfs.ntfs", {QStringLiteral("-F"), QStringLiteral("-f"), QStringLiteral("-Q")}, "ntfs-3g"};
      break;
    // These kinds have no entry: the kernel ones have returned already, and TestFs takes its own
    // branch before the table is read.
    case Kind::TestFs:
    case Kind::Tmpfs:
    case Kind::Ext4:
    case Kind::Xfs:
    case Kind::Btrfs: break;
  }

  if (kind_ == Kind::TestFs) {
    const QString tool = findTestFs();
    if (tool.isEmpty()) {
      *why = QStringLiteral("daxren-testfs is not built (it needs libfuse3-dev)");
      return false;
    }
    backing_ = QDir(dir_.path()).canonicalPath() + QStringLiteral("/backing");
    if (!QDir().mkpath(backing_)) {
      *why = QStringLiteral("cannot make ") + backing_;
      return false;
    }
    // The wait begins only if the fork succeeded. The two folders come first and the test's
    // options follow them.
    return startDriver(tool, QStringList{backing_, mountPoint_} + options, why) && waitMounted(why);
  }

  const QString mkfs = findProgram(QLatin1String(d.mkfs));
  const QString driver = findProgram(QLatin1String(d.program));
  if (driver.isEmpty() || mkfs.isEmpty()) {
    *why = QLatin1String(driver.isEmpty() ? d.program : d.mkfs) + QStringLiteral(" not installed");
    return false;
  }
  image_ = dir_.filePath(QStringLiteral("disk.img"));
  {
    // The inner scope closes the image before mkfs opens it.
    QFile img(image_);
    if (!img.open(QIODevice::WriteOnly) || !img.resize(kImageBytes)) {
      *why = QStringLiteral("cannot make an image: ") + img.errorString();
      return false;
    }
  }
  if (!run(mkfs, d.mkfsArgs + QStringList{image_}, why)) return false;

  QString source = image_;
  // Only this driver is handed a block device; the other two open the image file directly. On
  // success attachLoop() replaces source with the device's path.
  if (kind_ == Kind::ExfatFuse) {
    if (!isRoot()) {
      *why = QStringLiteral("no loop device: attaching one needs root");
      return false;
    }
    loopFd_ = attachLoop(image_, &source, why);
    if (loopFd_ < 0) return false;
  }

  // Each driver in the foreground, so that it stays this process's child to wait for and stop.
  QStringList args;
  switch (kind_) {
    case Kind::ExfatFuse: args = {QStringLiteral("-d"), source, mountPoint_}; break;
    case Kind::VfatFuse:
      args = {QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("rw+"), source, mountPoint_};
      break;
    case Kind::Ntfs3g: args = {QStringLiteral("-o"), QStringLiteral("no_detach"), source, mountPoint_}; break;
    case Kind::TestFs:
    case Kind::Tmpfs:
    case Kind::Ext4:
    case Kind::Xfs:
    case Kind::Btrfs: break;
  }
  return startDriver(driver, args, why) && waitMounted(why);
}

// A disk file system of the kernel's own on a sparse image: mkfs, a loop device, mount(2). XFS
// and btrfs refuse images below about 300 and 110 MB; sparse, they cost only what is written.
bool Mount::startKernelDisk(QString* why) {
  if (!isRoot()) {
    *why = QStringLiteral("not permitted: needs root");
    return false;
  }
  // The same word names the mount type and the tool, as in "xfs" and "mkfs.xfs".
  const char* type = kind_ == Kind::Ext4 ? "ext4" : kind_ == Kind::Xfs ? "xfs" : "btrfs";
  const QString mkfs = findProgram(QStringLiteral("mkfs.") + QLatin1String(type));
  if (mkfs.isEmpty()) {
    *why = QStringLiteral("mkfs.") + QLatin1String(type) + QStringLiteral(" not installed");
    return false;
  }
  image_ = dir_.filePath(QStringLiteral("disk.img"));
  {
    QFile img(image_);
    // 320 MB is 335,544,320 bytes, above the minimum of both XFS and btrfs.
    if (!img.open(QIODevice::WriteOnly) || !img.resize(kind_ == Kind::Ext4 ? kImageBytes : 320LL << 20)) {
      *why = QStringLiteral("cannot make an image: ") + img.errorString();
      return false;
    }
  }
  // The flag that forces the format is -F for ext4 and -f for the other two.
  const QStringList quiet = kind_ == Kind::Ext4 ? QStringList{QStringLiteral("-q"), QStringLiteral("-F")}
                                                : QStringList{QStringLiteral("-q"), QStringLiteral("-f")};
  if (!run(mkfs, quiet + QStringList{image_}, why)) return false;
  QString device;
  // Held in the object, so that the destructor releases the device if the mount below fails.
  loopFd_ = attachLoop(image_, &device, why);
  if (loopFd_ < 0) return false;
  if (::mount(bytes(device).constData(), bytes(mountPoint_).constData(), type, 0, nullptr) != 0) {
    *why = QStringLiteral("the kernel refused it: ") + errnoText(errno);
    return false;
  }
  kernelMount_ = true;
  return waitMounted(why);
}

// Forks and executes the driver with its output going to driver.log. Success means only that the
// fork worked; a program that cannot be executed shows up in waitMounted() as exit status 127.
bool Mount::startDriver(const QString& program, const QStringList& args, QString* why) {
  // Everything the child needs is made before fork(): after it, only async-signal-safe calls.
  std::vector<QByteArray> argBytes;
  argBytes.push_back(bytes(program));
  for (const QString& a : args) argBytes.push_back(bytes(a));
  std::vector<char*> argv;
  argv.reserve(argBytes.size() + 1);
  // The pointers lead into argBytes, so that vector must be complete before this loop and outlive
  // the fork.
  for (QByteArray& a : argBytes) argv.push_back(a.data());
  argv.push_back(nullptr);
  const QByteArray log = bytes(dir_.filePath(QStringLiteral("driver.log")));
  // Close-on-exec does not affect the driver's output, since the copies dup2() makes do not carry
  // the flag.
  const int logFd = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (logFd < 0 || nullFd < 0) {
    *why = QStringLiteral("cannot open the driver's log: ") + errnoText(errno);
    if (logFd >= 0) ::close(logFd);
    if (nullFd >= 0) ::close(nullFd);
    return false;
  }
  // Taken before the fork, so the child can tell whether its parent is still the same process.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The driver ends with this process even when the test crashes or is killed: SIGTERM
    // lets a FUSE daemon unmount on its way out.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that ends after prctl(). One that ended earlier shows
    // as a changed parent id, and the child leaves at once.
    if (::getppid() != parent) ::_exit(127);
    // A signal mask survives fork and exec; with an inherited block on SIGTERM, the driver would
    // not react to the death signal.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(nullFd, 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    // No descriptor of the test's (pipes, other mounts' files) lives on in the driver.
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Only the parent gets here, as the child either executes the driver or exits. The error is
  // saved before the close() calls can change it.
  const int forkErr = errno;
  ::close(logFd);
  ::close(nullFd);
  if (pid < 0) {
    *why = QStringLiteral("cannot start ") + program + QStringLiteral(": ") + errnoText(forkErr);
    return false;
  }
  driver_ = pid;
  return true;
}

// Polls every 20 ms until the mount point's device number differs from that of the folder around
// it, which is when something is mounted there. It gives up early if the driver ends, and
// otherwise after 10 seconds.
bool Mount::waitMounted(QString* why) {
  struct stat parent {};
  if (::stat(bytes(dir_.path()).constData(), &parent) != 0) {
    *why = QStringLiteral("cannot stat ") + dir_.path();
    return false;
  }
  const QDeadlineTimer deadline(kMountWaitMs);
  for (;;) {
    struct stat st {};
    if (::stat(bytes(mountPoint_).constData(), &st) == 0 && st.st_dev != parent.st_dev) return true;
    if (driver_ > 0) {
      int status = 0;
      if (::waitpid(driver_, &status, WNOHANG) == driver_) {
        // The process has been reaped and its id may be reused, so stopDriver() must not wait for
        // it or kill it.
        driver_ = -1;
        // Status 127 with an empty log is what the child leaves when execv() fails; a driver that
        // ran and printed something has its last line quoted.
        const QString said = lastLine(driverLog());
        *why = WIFEXITED(status) && WEXITSTATUS(status) == 127 && said.isEmpty()
                   ? QStringLiteral("the driver could not be started")
                   : QStringLiteral("the driver ended: ") + (said.isEmpty() ? QStringLiteral("(no message)") : said);
        return false;
      }
    }
    if (deadline.hasExpired()) {
      *why = QStringLiteral("not mounted after %1 s").arg(kMountWaitMs / 1000);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The mount point is still empty if start() failed before naming it.
bool Mount::isMounted() const { return !mountPoint_.isEmpty() && mountedAt(mountPoint_); }

bool Mount::unmount() {
  const QByteArray point = bytes(mountPoint_);
  // The plain unmount is tried first; the lazy one detaches a mount that is still in use.
  if (kernelMount_) return ::umount2(point.constData(), 0) == 0 || ::umount2(point.constData(), MNT_DETACH) == 0;
  // A FUSE mount in use (a hung listing) refuses a plain unmount: detach it lazily; it goes
  // once the last request returns.
  const QString fusermount = findProgram(QStringLiteral("fusermount3"));
  if (!fusermount.isEmpty() && run(fusermount, {QStringLiteral("-u"), mountPoint_}, nullptr)) return true;
  // Root can detach the mount directly; an ordinary user has to go through fusermount3, with -z
  // for lazy.
  if (isRoot()) return ::umount2(point.constData(), MNT_DETACH) == 0;
  return !fusermount.isEmpty() && run(fusermount, {QStringLiteral("-u"), QStringLiteral("-z"), mountPoint_}, nullptr);
}

// Waits for the driver to end by itself, as it does once its mount is gone, and kills it only
// after 5 seconds. A driver already reaped, or none at all, returns at once.
void Mount::stopDriver() {
  if (driver_ <= 0) return;
  int status = 0;
  const QDeadlineTimer deadline(kDriverExitMs);
  // Zero means still running; the process id or an error ends the loop.
  while (::waitpid(driver_, &status, WNOHANG) == 0) {
    if (deadline.hasExpired()) {
      ::kill(driver_, SIGKILL);
      // Killing a FUSE daemon aborts its connection, so even a wedged one ends promptly.
      const QDeadlineTimer killed(kDriverExitMs);
      while (::waitpid(driver_, &status, WNOHANG) == 0 && !killed.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  driver_ = -1;
}

// The order matters: unmounting lets the driver finish, the driver must be gone before the loop
// device it may hold can be freed, and the temporary folder is removed last, when the members are
// destroyed after this body.
Mount::~Mount() {
  if (isMounted()) unmount();
  stopDriver();
  // A killed driver leaves a dead mount behind.
  if (isMounted()) ::umount2(bytes(mountPoint_).constData(), MNT_DETACH);
  if (loopFd_ >= 0) {
    ::ioctl(loopFd_, LOOP_CLR_FD, 0);  // already clear (autoclear) or busy: the close frees it
    ::close(loopFd_);
  }
  if (isMounted()) {
    // Removing the folder would reach into the mount.
    dir_.setAutoRemove(false);
    qWarning("left %s mounted", qPrintable(mountPoint_));
  }
}

QString Mount::driverLog() const {
  QFile f(dir_.filePath(QStringLiteral("driver.log")));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const qint64 size = f.size();
  // Only the last 4096 bytes are returned: a log of 10,000 bytes is read from offset 5904. Without
  // a log, as with the kernel's own file systems, the result is empty.
  if (size > 4096) f.seek(size - 4096);
  return QString::fromLocal8Bit(f.readAll());
}

}  // namespace daxren::test
