#pragma once
// The search: the folder walk, the collection into Module1::picList, and the sorts.
#include <QString>
#include <cstddef>
#include <cstdint>

namespace daxren {

class ScanView;

// The text after the last "." of name, in upper case; all of name without a "."; empty when
// name ends with ".".
QString FileExt(const QString& name);

struct ScanStats {
  std::int64_t dirsScanned = 0;      // folders visited by the walk
  std::int64_t dirCount = 0;         // folders listed (holding at least one picture)
  std::int64_t passes = 0;           // passes of the walk's loop (one yield each)
  std::size_t mostNamesAhead = 0;    // the most names the read-ahead held at once
  std::size_t mostPicturesHeld = 0;  // the most pictures' names kept for the collection at once
};

// Runs a whole search against the view; writes extList, scanRoot, picCount and picList.
ScanStats ScanFolders(ScanView& view);

}  // namespace daxren
