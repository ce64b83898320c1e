/*
 * Turns the position in the picture list into the state of the main window's paging buttons, and
 * clears the shared list and layout values.
 */
#include "app/Module1.h"

#include <QCheckBox>
#include <QPushButton>

#include "app/forms.h"
#include "platform/runtime.h"
#include "wall/frmMain.h"

namespace daxren::Module1 {

void BusyCursor() { setBusyPointer(); }
void NormalCursor() { setNormalPointer(); }

void EnablePrev() {
  forms::frmMain()->cmdPrev->setEnabled(true);
  forms::frmMain()->chkAR->setEnabled(true);
}
void DisablePrev() { forms::frmMain()->cmdPrev->setEnabled(false); }
void EnableNext() {
  forms::frmMain()->cmdNext->setEnabled(true);
  forms::frmMain()->chkAR->setEnabled(true);
}
void DisableNext() { forms::frmMain()->cmdNext->setEnabled(false); }

// With 140 pictures, pageFirst 1 and listPos 70, only next is enabled. An empty list disables both
// and leaves chkAR as it was.
void ApplyPageButtonRule() {
  if (pageFirst > 1) EnablePrev();
  else DisablePrev();
  if (listPos >= picCount) DisableNext();
  else EnableNext();
}

// Does not touch the buttons; ApplyPageButtonRule must run afterwards to disable them.
void Reset() {
  picList.fill(QString());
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
