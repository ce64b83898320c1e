#pragma once
// What the file-system service's two halves share: the listings and paths (filesystem.cpp)
// and the file commands (fileops.cpp). Not for the rest of the program.
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "files/filesystem.h"

namespace daxren::fs::detail {

inline QByteArray enc(const QString& s) { return hostBytes(s); }

inline QString joinHost(const QString& dir, const QString& name) {
  return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

inline bool lstatPath(const QString& p, struct stat* st) { return ::lstat(enc(p).constData(), st) == 0; }
inline bool statPath(const QString& p, struct stat* st) { return ::stat(enc(p).constData(), st) == 0; }

// A stat's file as the service identifies it.
inline FileIdentity identityOf(const struct stat& st) {
  return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                      std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

QString errnoText(int err);
// Throws FsError "what: path (the system's reason)".
[[noreturn]] void fail(const QString& what, const QString& path, int err = 0);

// A descriptor closed with its scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// Every entry of hostDir whose upper-case form equals name's.
QStringList sameNameEntries(const QString& hostDir, const QString& name);

struct SplitPath {
  QString parentDrivePath;
  QString name;
};
// A drive path's folder and last name.
SplitPath splitLast(const QString& drivePath);

// A new name as the listing will give it: escaped bytes that together are valid UTF-8 (an
// edit can put two side by side) become that character, so the checks for a taken name
// compare what will be on disk.
QString asListed(const QString& name);

// The host path of an existing regular file (or link to one), its stat in out when given.
QString existingFile(const QString& drivePath, struct stat* out = nullptr);
// The host path of an existing folder.
QString existingFolder(const QString& drivePath);

}  // namespace daxren::fs::detail
