/*
 * Keeps one pointer to the registered paging controls and switches them for its callers, sets the
 * busy or normal pointer, and clears the shared values.
 */
#include "state/Module1.h"

#include "platform/pointer.h"

namespace daxren::Module1 {

namespace {
PageControls* controls = nullptr;
}  // namespace

void setPageControls(PageControls* c) { controls = c; }
PageControls* pageControls() { return controls; }

void BusyCursor() { setBusyPointer(); }
void NormalCursor() { setNormalPointer(); }

void EnablePrev() {
  if (!controls) return;
  controls->setPrevEnabled(true);
  controls->setAspectBoxEnabled(true);
}
void DisablePrev() {
  if (controls) controls->setPrevEnabled(false);
}
void EnableNext() {
  if (!controls) return;
  controls->setNextEnabled(true);
  controls->setAspectBoxEnabled(true);
}
void DisableNext() {
  if (controls) controls->setNextEnabled(false);
}

// After Reset, 0 > 1 fails and 0 >= 0 holds, so both buttons go off. With 100 pictures, pageFirst
// 71 and listPos 100, Prev goes on and Next off.
void ApplyPageButtonRule() {
  if (pageFirst > 1)
    EnablePrev();
  else
    DisablePrev();
  if (listPos >= picCount)
    DisableNext();
  else
    EnableNext();
}

// The registered controls stay registered and their buttons keep their state.
void Reset() {
  picList.fill(QString());
  picFile.fill(QString());
  picCount = 0;
  scanRoot.clear();
  extList.clear();
  listPos = pageFirst = 0;
  pageShown = picIndex = 0;
  picWidth.fill(0);
  picHeight.fill(0);
  picRatio.fill(0);
  cellRatio = 0;
  workLeft = workTop = workWidth = 0;
  workHeight = titleHeight = 0;
  sizeSum = 0;
  lastMoveDir.clear();
}

}  // namespace daxren::Module1
