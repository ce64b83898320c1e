#pragma once
// The file-system service: drives, drive paths, folder listings and the four file commands.
// Nothing else in the program touches the disk for these.
//
// Drive paths look like C:\PICS\2001\CAT.JPG. A drive map gives each letter a host folder;
// each component is found by its exact name if that exists, else by the first entry, in
// listing order, whose upper-case form matches, the way a case-insensitive disk finds names.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace daxren::fs {

// Host names are bytes; drive paths and listings are text. A name's bytes are read as UTF-8,
// and each byte that is not part of a valid UTF-8 sequence (0x80..0xFF) stands for itself as
// the lone surrogate U+DC80..U+DCFF. Valid UTF-8 never decodes to a lone surrogate, so a name
// of any bytes (Latin-1 from an old archive, broken UTF-8) gets exactly one string, which
// encodes back to the same bytes: two names differing only in such bytes stay two names.
// "/" and every other ASCII byte map to themselves, so whole host paths map the same way as
// their names joined. A string no listing can give (a lone surrogate outside U+DC80..U+DCFF)
// encodes its unpaired surrogates as U+FFFD.
QString hostName(QByteArrayView bytes);
QByteArray hostBytes(QStringView name);
// A name or path as shown to a person: every lone surrogate (a byte that is not UTF-8) as
// U+FFFD. Only for display; the result may name another file or none.
QString displayName(const QString& name);
// The upper-case form behind the listing order and the case-insensitive look-up:
// QString::toUpper, except that lone surrogates stay as they are (toUpper makes every one of
// them U+FFFD, which would give names that differ only in such bytes one upper-case form).
QString upperName(const QString& name);

// Every failure of this service: the reason is a sentence for a person.
class FsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // The text is kept as shown to a person: a name's bytes that are not UTF-8 read as U+FFFD.
  explicit FsError(const QString& reason) : std::runtime_error(displayName(reason).toStdString()) {}
  QString reason() const { return QString::fromStdString(what()); }
};

struct Drive {
  QChar letter;   // upper case
  QString root;   // host folder
  QString label;  // volume name, else its mount path
};

class DriveMap {
 public:
  // C: is the host root; D:, E:, ... the other mounted, user-visible volumes in mount-path order.
  static DriveMap systemDefault();
  void add(QChar letter, const QString& hostRoot, const QString& label = {});
  const Drive* find(QChar letter) const;
  std::vector<Drive> drives() const;
  bool isReady(QChar letter) const;  // its root is a folder we can list

 private:
  std::map<QChar, Drive> drives_;
};

// The map in force for the run, fixed at start-up; tests install their own.
const DriveMap& driveMap();
void setDriveMap(DriveMap map);

enum class EntryKind { File, Folder, FolderLink };
struct DirEntry {
  QString name;
  EntryKind kind;
};

// A host folder's entries in listing order: by upper-case name, ordinal, ties by exact name.
// Names holding "\" (not addressable as drive paths), special files and broken links are left
// out; links to files count as files; links to folders are kept apart (never descended).
std::vector<DirEntry> listDirectory(const QString& hostDir);

struct FileItem {
  QString Name;
};
struct FolderItem {
  QString Name;
};
template <class T>
struct Collection {
  std::vector<T> items;
  int Count() const { return static_cast<int>(items.size()); }
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
};

// A folder's identity on its device, as the system gives it for the open folder.
struct FolderIdentity {
  std::uint64_t device = 0, inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// A name with its place in listing order: its upper-case form, ties by the exact name.
struct ListedName {
  QString upper, name;
  explicit ListedName(QString n) : upper(upperName(n)), name(std::move(n)) {}
  bool operator<(const ListedName& o) const {
    const int c = upper.compare(o.upper);
    return c != 0 ? c < 0 : name.compare(o.name) < 0;
  }
};

// What a one-pass read of a folder (Folder::readEntries) keeps: the reader's own filter and
// store, so that a folder of millions of names costs only what is kept.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // Whether a file of this name (its bytes as on disk) is wanted. Asked before a link is
  // followed, so a link named like no wanted file costs no look-up.
  virtual bool wantsFile(QByteArrayView name) = 0;
  // A wanted file (or link to one); a subfolder (never a link, nor a virtual file system).
  virtual void file(QString name) = 0;
  virtual void folder(QString name) = 0;
  // After each block of entries the system hands over; may throw to end the read there.
  virtual void block() {}
};

// GetFolder's result. The listing is read once, at the first call of Files or SubFolders.
class Folder {
 public:
  Folder(QString drivePath, QString hostPath);
  // The same, held open, so that its subfolders open relative to it.
  static Folder opened(QString drivePath, QString hostPath);
  const QString& Path() const { return path_; }
  // A subfolder by its exact name, as SubFolders gave it: no path resolution needed.
  Folder child(const QString& name) const;
  const QString& hostPath() const { return host_; }
  // Whether it is held open (opened, or a child opened relative to a folder held open).
  bool isOpen() const { return fd_ != nullptr; }
  const Collection<FileItem>& Files() &;
  Collection<FileItem> Files() && { return Files(); }
  // Direct subfolders; links to folders and virtual file systems (proc, sysfs, ...) are not included.
  const Collection<FolderItem>& SubFolders() &;
  Collection<FolderItem> SubFolders() && { return SubFolders(); }

  // The folder's identity: fstat of the held folder (a stat of its path when not held).
  // Throws FsError for a folder that cannot be opened.
  FolderIdentity identity() const;
  // Reads the folder once, straight through from where its descriptor stands (no rewind: for
  // a folder opened for this one read), each entry handed to sink in the system's order.
  // Throws FsError for a folder that cannot be opened or read.
  void readEntries(EntrySink& sink) const;

 private:
  void read();
  void holdOpen(int fd);
  QString path_, host_;
  std::shared_ptr<const int> fd_;  // the open folder, when held
  int openError_ = 0;              // why child() could not open it (not a lack of descriptors)
  bool read_ = false;
  Collection<FileItem> files_;
  Collection<FolderItem> subs_;
};

// The host path a drive path names. `exists` tells whether every component was found; a path
// that does not resolve keeps its literal spelling from the first missing component on.
// Throws for a path that is no drive path, a drive not in the map or not ready.
QString resolve(const QString& drivePath, bool* exists = nullptr);
// While it lives, the calling thread resolves each drive path once: a picture's look-up, decode
// and cache entry, which all start from its drive path, share one walk of the folders. Scopes
// do not nest; one lives no longer than the work on one picture.
class ResolveOnce {
 public:
  ResolveOnce();
  ~ResolveOnce();
  ResolveOnce(const ResolveOnce&) = delete;
  ResolveOnce& operator=(const ResolveOnce&) = delete;
};
// How many drive paths were resolved by walking their folders since the start, on every thread
// (tests).
int resolvesWalked();
// The same with every name taken exactly as given, never another spelling: the path of a file
// as DaxRen listed it (a slot's file), on which the file commands act.
QString resolveExact(const QString& drivePath, bool* exists = nullptr);

// Which file a drive path names now, and at what size and modification time: a picture decoded
// while the identity was this one is still the file's picture while it stays this one.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0, modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the regular file (or link to one) at a drive path; nothing when there is none.
// One look-up and one stat; never throws.
std::optional<FileIdentity> identity(const QString& drivePath);

// An existing folder's drive path with every name spelled as it stands on disk: the drive
// letter in upper case, no trailing "\" but for a drive root ("C:\"). Throws for a drive that
// is missing or not ready and for a folder that does not exist.
QString folderPath(const QString& drivePath);

// The drive path of a host folder (absolute, or relative to the working folder), through the
// drive whose root holds it most closely, every name spelled as on disk (C:\home\me).
// Links are followed first, as the system would. Throws, with the reason, for a path that
// does not exist, is no folder, cannot be read, lies on no ready drive or holds a name with a backslash.
QString drivePathOfFolder(const QString& hostPath);

// A name the user types (rename): refused when empty, "." or "..", or holding
// \ / : * ? " < > |, a control character or a lone surrogate that stands for no byte
// (U+DC80..U+DCFF, kept from a listed name, are bytes and allowed).
bool isValidName(const QString& name);

class FileSystem {
 public:
  Folder GetFolder(const QString& drivePath);
  // Never replaces an existing file; a failed copy leaves nothing at the destination. The copy
  // is published only when complete and flushed, file and folder, and never carries the
  // set-user, set-group or sticky bits. Returns the identity of the source as copied: a source
  // written or replaced during the copy fails it.
  // Every source is a file as listed, spelled exactly as on disk (resolveExact): a name that is
  // gone is "File not found", never a twin of another case.
  FileIdentity CopyFile(const QString& source, const QString& destination);
  // A rename within one host file system, else a copy and then the delete of the source, only
  // while the source is still the file that was copied.
  void MoveFile(const QString& source, const QString& destination);
  // Refuses a read-only file (no write permission bit). With the identity a copy returned, the
  // second step of a move: refuses a file that is no longer the one copied.
  void DeleteFile(const QString& path, const std::optional<FileIdentity>& copied = std::nullopt);
  // Refuses a taken or invalid new name; a case-only rename of the same file is allowed.
  void RenameFile(const QString& oldPath, const QString& newPath);
};

// Virtual file systems' mount points, read once; exposed for tests.
bool isVirtualMount(const QString& hostPath);

namespace testing {
// Makes the next copies fail after this many bytes (negative: never), as a full disk would.
void failCopiesAfter(std::int64_t bytes);
// Runs action once, after the next copy has written its first block (a writer racing the copy).
void afterFirstCopiedBlock(std::function<void()> action);
// How long a left temporary copy must have been untouched before it is removed (60 s).
void setStaleCopyAge(int seconds);
// A temporary copy's name as DaxRen marks it, which the clean-up after a crash may remove.
QString markedCopyName();
// Makes every flush of a folder fail as a failing disk's would (EIO).
void failFolderSyncs(bool fail);
}  // namespace testing

}  // namespace daxren::fs
