#pragma once
// A picture file's bytes for the length of one decode: opened without waiting, mapped so that a
// decode reads from disk only what it touches (a quick look at a photo reads its start and its
// end, not the photo), and guarded so that a file another program shrinks meanwhile (a copy
// over it, an editor saving in place, a drive pulled out) makes the decode fail instead of
// ending the program.
#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

#include "files/filesystem.h"

namespace daxren {

class MappedFile {
 public:
  // How many files may be mapped at once across the process; past that a file is read into
  // memory instead. Decodes run one per worker thread, so a few dozen is plenty.
  static constexpr int kMaxMapped = 256;
  // The start of a file that is read ahead at open, in one request: a JPEG's headers, its
  // camera's preview (the first 64 KB) and the tables before its picture. Past it, reading on
  // brings in the rest as the system reads ahead; the last page alone comes in by itself.
  static constexpr qint64 kHeadBytes = qint64(128) * 1024;

  // What Reading::Peek reads: one page, where a JPEG without a camera's preview has its frame
  // header.
  static constexpr qint64 kPeekBytes = 4096;

  // Opens the file at hostPath (never waiting: a pipe or a device fails at once) and maps it
  // whole, or reads it when it cannot be mapped. Throws PictureError naming shownPath for a
  // file that is missing, unreadable, not a regular file, empty or larger than maxBytes.
  // With Reading::Peek only the first kPeekBytes are read, with one read and nothing read
  // around, and nothing is mapped: a look at a picture's header, which may end there (its
  // thumbnail is cached), costs neither a mapping nor its removal, which interrupts every
  // thread of the process. data() and size() are then those bytes alone until mapTouched() or
  // readAhead().
  enum class Reading { Head, Peek };
  MappedFile(const QString& hostPath, const QString& shownPath, qint64 maxBytes, Reading reading = Reading::Head);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const uchar* data() const { return data_; }
  qint64 size() const { return size_; }
  // Whether the bytes are a mapping of the file (false: a copy read at open).
  bool mapped() const { return slot_ >= 0; }
  // Whether data() holds the whole file (false only after Reading::Peek).
  bool whole() const { return whole_; }
  // After Reading::Peek: the whole file, each page read only when touched (a header that may lie
  // anywhere in the file).
  void mapTouched();
  // After Reading::Peek or mapTouched(): the whole file, read as a decode wants.
  void readAhead();
  // The file's identity as opened (device, inode, size, modification time).
  fs::FileIdentity identity() const;

  // A read met the file's end: the file shrank after it was opened, and what lay past its new
  // end reads as zeros. The bytes are then no picture to show.
  bool changed() const;
  // changed(), or the file is not the one opened any more: its size or modification time
  // differs now (rewritten in place, grown), or its path names another file or none (replaced
  // by a rename, deleted). One fstat and one stat.
  bool changedSinceOpen() const;
  // The file is still the one opened, its size and modification time as they were: a read that
  // met no bytes then (changed() all the same) was the disk failing, not another program.
  bool stillAsOpened() const;

 private:
  struct Descriptor {
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    int fd;
  };
  void map(bool readAround);
  void readWhole();
  void peek();
  void adviseReading();

  QByteArray native_;  // the host path, for changedSinceOpen
  Descriptor fd_;      // closed last, after the mapping is gone
  QString shownPath_;  // for the errors of a read after the open
  struct stat opened_ {};
  const uchar* data_ = nullptr;
  qint64 size_ = 0;
  int slot_ = -1;  // the mapping's entry in the guard's table; -1 for a copy
  std::unique_ptr<uchar[]> copy_;
  bool copyShort_ = false;  // the copy's read met the file's end early
  bool whole_ = true;
};

}  // namespace daxren
