/*
 * Turns the shared page markers and desktop measures into button states and pixels. Paging calls
 * reach the main window through one registered pointer; a call made while it is null is dropped,
 * not remembered.
 */
#include "state/Module1.h"

#include "desktop/pointer.h"
#include "desktop/twips.h"

namespace daxren::Module1 {

namespace {
PageControls* controls = nullptr;
}  // namespace

void setPageControls(PageControls* c) { controls = c; }
PageControls* pageControls() { return controls; }

QRect workAreaPixels() {
  const int left = twips::toPixelsX(workLeft), top = twips::toPixelsY(workTop);
  return {left, top, twips::toPixelsX(workWidth), twips::toPixelsY(workHeight)};
}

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

// With 100 pictures, pageFirst 1 and listPos 70 leave only Next enabled; at listPos 100 Next goes
// off as well.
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

// Registration and the buttons' enabled states are left as they were; only the values go back.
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
