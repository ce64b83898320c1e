#pragma once
// The desktop's shared thumbnail cache, written: the thumbnails DaxRen made for its wall, stored
// as the freedesktop thumbnail standard says so that every other program can use them, the
// failures it met, and the cached files kept true when the file commands rename, move or
// delete a picture. Every call is best effort and silent: a missing, read-only or full cache
// changes nothing DaxRen shows or does, and no call throws.
//
// What is written: a PNG whose Thumb::URI, Thumb::MTime (whole seconds, rounded down), Thumb::Size,
// Thumb::Image::Width, Thumb::Image::Height and Software are plain tEXt chunks (the form every
// reader knows), made under a temporary name in its folder and renamed over the final one, mode
// 0600. Missing folders are made 0700; below the cache root no link is followed, so a link
// planted in place of a size folder sends nothing elsewhere.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include "files/filesystem.h"
#include "files/thumbcache/thumbcache.h"

namespace daxren::thumbcache {

// Stores thumbnail (upright, its long side exactly pixels(size) for one of the four sizes,
// else nothing is written) as the cached thumbnail of the file at absoluteHostPath, whose
// identity (modification time, size) it describes; originalPixels is the picture's own upright
// size (left out when not valid). Nothing for a file inside the cache. True when written.
bool store(const QString& root, const QByteArray& absoluteHostPath, const fs::FileIdentity& file,
           const QImage& thumbnail, QSize originalPixels);
// Records that DaxRen could not make a thumbnail of this file as it is now: a 1 x 1 PNG under
// fail/daxren-<version>/, so that other programs' failures and ours never mix. True when written.
bool storeFailure(const QString& root, const QByteArray& absoluteHostPath, const fs::FileIdentity& file);
// Whether DaxRen's own failure entry for this file is there and still describes it (URI,
// modification time, size), checked as lookup checks a thumbnail.
bool failedBefore(const QString& root, const QByteArray& absoluteHostPath, const fs::FileIdentity& file);

// After a rename or a move: the file's valid thumbnails (every size, and our failure entry) are
// stored again for its new path with its identity there, every other key and the pixels kept
// as they were, and the old ones removed. An old entry that no longer describes the file is
// removed and not carried, and so is an entry left at the new path by a file that was there
// before. Nothing is written for a new path inside the cache.
void moved(const QString& root, const QByteArray& fromHostPath, const fs::FileIdentity& before,
           const QByteArray& toHostPath, const fs::FileIdentity& after);
// After a delete: the file's thumbnails (every size, and our failure entry) are removed. Only
// a regular file or a link of that name goes; nothing is followed.
void removed(const QString& root, const QByteArray& hostPath);

}  // namespace daxren::thumbcache
