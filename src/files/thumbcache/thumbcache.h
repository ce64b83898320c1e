#pragma once
// The desktop's shared thumbnail cache, read only: the thumbnails file managers and other
// viewers have already made, found by the MD5 of the picture's file:// URI under
// $XDG_CACHE_HOME/thumbnails/<size>/, and used only while they still describe the file.
// Every cached PNG comes from another program and is checked before it is trusted.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "files/filesystem.h"

namespace daxren::thumbcache {

// The file:// URI of an absolute host path (bytes as on disk), escaped the way GLib's
// g_filename_to_uri escapes it, so that our MD5 matches every other program's: ASCII letters,
// digits and - . _ ~ ! $ & ' ( ) * + , / : = @ stay; every other byte, 0x80 and up included,
// becomes %XX in upper-case hex. Empty for a path that is not absolute or holds a NUL byte.
QByteArray fileUri(const QByteArray& absoluteHostPath);
// The cached file's name: the lower-case hex MD5 of the URI, then ".png".
QString thumbnailName(const QByteArray& uri);
// A modification time in whole seconds as Thumb::MTime holds it: rounded down, as stat's
// st_mtime gives it to every other program (a time before 1970 with a fraction of a second
// counts from the second below).
constexpr qint64 wholeSeconds(qint64 ns) {
  constexpr qint64 kNs = 1000000000;
  return ns / kNs - (ns % kNs < 0 ? 1 : 0);
}

// The cache's size folders; a thumbnail in one has a long side of at most its pixels.
enum class Size { Normal, Large, XLarge, XXLarge };
int pixels(Size size);          // 128, 256, 512, 1024
QString folderName(Size size);  // "normal", "large", "x-large", "xx-large"
// The smallest size whose thumbnails cover a box of this long side in device pixels; none past
// 1024 (or for a long side under 1), since a smaller thumbnail scaled up looks worse than our
// own decode.
std::optional<Size> sizeCovering(int longSideDevicePixels);

// $XDG_CACHE_HOME/thumbnails, or $HOME/.cache/thumbnails when XDG_CACHE_HOME is unset, empty or
// not absolute. Read at each call; the result's names may hold bytes that are not UTF-8
// (see fs::hostName).
QString cacheRoot();

// Whether a host path lies inside the cache (or is the cache folder itself), by its own path or
// through the cache folder's real path: thumbnails of thumbnails are never looked up.
bool insideCache(const QString& root, const QByteArray& absoluteHostPath);

// The largest cached file we read: a 1024 x 1024 thumbnail is rarely 2 MB.
constexpr qint64 kMaxThumbnailBytes = qint64(8) << 20;

// The cached thumbnail of the file at absoluteHostPath for a box of this long side, from the one
// size folder that covers it. Found only when the cached file is a regular file of at most
// kMaxThumbnailBytes, a complete PNG no larger than its folder's size, whose Thumb::URI is the
// file's URI, whose Thumb::MTime is the file's modification time in whole seconds and whose
// Thumb::Size, when present, is the file's size. Anything else, or any fault, gives nothing.
std::optional<QImage> lookup(const QString& root, const QByteArray& absoluteHostPath, const fs::FileIdentity& file,
                             int longSideDevicePixels);

// ---- shared with the writing side (thumbstore.*), so that both trust a cached file alike ----

// What a cached PNG says of the file it was made from.
struct Description {
  QByteArray uri;
  qint64 mtime = 0, size = 0;
};

// A cached file that passed lookup's checks: its bytes up to the end of its IEND chunk, its
// pixels, and where the chunks carrying Thumb::URI, Thumb::MTime or Thumb::Size lie in those
// bytes (offset, length, in file order), so that the file can be described anew without a
// second reading of its chunks.
struct CachedPng {
  QByteArray bytes;
  QImage image;
  std::vector<std::pair<qsizetype, qsizetype>> keyChunks;
};

// The folder root/sub (sub: one or more names joined by "/"), as an O_PATH descriptor, or -1.
// The root is the user's setting and is followed as given, links included (a ~/.cache moved to
// another disk); below it no link is followed, so a link planted in the cache sends no read or
// write elsewhere. Every folder, the root included, must belong to this user and be writable by
// nobody else: a cache in a shared place that another user can write is not trusted. With
// create, the missing ones are made 0700 (the root with its missing parents).
int openCacheFolder(const QString& root, const QByteArray& sub, bool create);

// Whether readValid decodes the pixels too, or only checks the chunks and the keys (a file
// carried to a new name keeps its bytes).
enum class Pixels { Decode, Skip };
// The file at path (relative to the folder dirFd, or as given with AT_FDCWD) when lookup's
// checks accept it as describing expected, with no side longer than maxSide. Read by DaxRen's
// own PNG reader alone, within its caps on text; the decode is reserved in the memory bound of
// all decodes and runs under the file's clock and the caller's cancel.
std::optional<CachedPng> readValid(int dirFd, const QByteArray& path, const Description& expected, int maxSide,
                                   Pixels pixels);

}  // namespace daxren::thumbcache
