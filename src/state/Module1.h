#pragma once
// Module1: the program's shared state as designed (the picture list, the page markers, the
// slots' natural sizes, the desktop's measures; a few are used by one window only but keep their
// designed place here) and the small shared procedures. All values start empty each run;
// nothing is saved between runs.
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>

namespace daxren::Module1 {

// Variant numbers of the design are doubles: they hold whole or fractional values and read
// as 0 while empty.
using Variant = double;

// The picture list: entries 1..picCount hold upper-case full paths, sorted; entry 0 unused.
inline std::array<QString, 10000> picList;
// The file each entry was found as: its drive path spelled as on disk, which every command and
// decode uses. Names that differ only in case show one upper-case path but stay two files.
inline std::array<QString, 10000> picFile;
inline Variant picCount = 0;
inline QString scanRoot;
inline QString extList;

// The wall's page markers.
inline std::int16_t listPos = 0;
inline std::int16_t pageFirst = 0;
inline Variant pageShown = 0;
inline Variant picIndex = 0;

// Natural size (HIMETRIC) and ratio of the picture last loaded into each slot.
inline std::array<Variant, 71> picWidth{};
inline std::array<Variant, 71> picHeight{};
inline std::array<Variant, 71> picRatio{};
inline std::int32_t cellRatio = 0;

// Desktop measures in twips: the work area of the monitor the main window is on, measured when
// it loads and again only when it moves to another monitor or the desktop's panels or monitors
// change; titleHeight once at start-up.
inline Variant workLeft = 0;
inline Variant workTop = 0;
inline Variant workWidth = 0;
inline std::int16_t workHeight = 0;
inline std::int16_t titleHeight = 0;
inline Variant sizeSum = 0;

inline QString lastMoveDir;

// The main window's paging controls as the shared procedures reach them. The main window
// registers itself while it exists, so that shared state needs no window's header.
class PageControls {
 public:
  virtual void setPrevEnabled(bool on) = 0;
  virtual void setNextEnabled(bool on) = 0;
  // The aspect-ratio box, which may change only while there is a page to go to.
  virtual void setAspectBoxEnabled(bool on) = 0;

 protected:
  ~PageControls() = default;
};
// Registers the main window's controls (nullptr when it goes); the procedures below do
// nothing while none is registered.
void setPageControls(PageControls* controls);
PageControls* pageControls();

// The work area above in the screen's pixels, for holding a window within it.
QRect workAreaPixels();

void BusyCursor();
void NormalCursor();
void EnablePrev();
void DisablePrev();
void EnableNext();
void DisableNext();
// The page-button rule, applied in the same words by the layout and the page loader.
void ApplyPageButtonRule();

// Puts every value back to its start (tests run many programs in one process).
void Reset();

}  // namespace daxren::Module1
