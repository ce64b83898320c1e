#pragma once
// Real file systems mounted for one test: tmpfs, the FUSE drivers of removable disks (exFAT,
// FAT, NTFS) on images of their own, and daxren-testfs, which passes a folder through and
// misbehaves on request. Where the machine cannot mount (no root, no /dev/fuse, no loop device,
// a driver missing) make() says why in one line, for GTEST_SKIP().
#include <sys/types.h>

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace daxren::test {

class Mount {
 public:
  enum class Kind {
    Tmpfs,      // mount -t tmpfs; options are its mount options (default size=64m)
    ExfatFuse,  // a 64 MB exFAT image on a loop device, mounted with mount.exfat-fuse
    VfatFuse,   // a 64 MB FAT image, mounted read-write with fusefat
    Ntfs3g,     // a 64 MB NTFS image, mounted with ntfs-3g
    TestFs,     // daxren-testfs over a fresh backing folder; options are the tool's
    Ext4,       // the kernel's own drivers on an image of their own, through a loop device
    Xfs,
    Btrfs,
  };

  // A fresh, empty file system of that kind on a new temporary folder, mounted and ready, or
  // nullptr with the reason in *skipReason. Make it on a thread that outlives it (the test's
  // own): the driver is told to end when the thread that started it ends.
  static std::unique_ptr<Mount> make(Kind kind, const QStringList& options = {}, QString* skipReason = nullptr);
  static QString name(Kind kind);

  // Unmounts (lazily if something still uses it), stops the driver, frees the loop device, and
  // removes the temporary folder.
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  Kind kind() const { return kind_; }
  QString path() const { return mountPoint_; }
  QString filePath(const QString& rel) const { return mountPoint_ + QLatin1Char('/') + rel; }
  // daxren-testfs only: the folder it passes through, to change behind the mount's back.
  QString backing() const { return backing_; }
  // What the driver printed, for a failure's message.
  QString driverLog() const;

 private:
  explicit Mount(Kind kind) : kind_(kind) {}
  bool start(const QStringList& options, QString* why);
  bool startKernelDisk(QString* why);
  bool startDriver(const QString& program, const QStringList& args, QString* why);
  bool waitMounted(QString* why);
  bool isMounted() const;
  bool unmount();
  void stopDriver();

  Kind kind_;
  QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/daxren-mount-XXXXXX")};
  QString mountPoint_;
  QString backing_;
  QString image_;
  pid_t driver_ = -1;  // the FUSE daemon, in the foreground
  int loopFd_ = -1;    // held open until the end; the device frees itself on the last close
  bool kernelMount_ = false;
};

}  // namespace daxren::test
