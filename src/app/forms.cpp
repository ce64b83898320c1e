/*
 * Keeps one static FormRef per window, built at its accessor's first call and shared by all later
 * callers.
 */
#include "app/forms.h"

#include "app/frmSplash.h"
#include "dialogs/frmPicDelete.h"
#include "dialogs/frmPicMove.h"
#include "dialogs/frmPicName.h"
#include "search/frmScan.h"
#include "viewer/frmPic.h"
#include "wall/frmMain.h"

namespace daxren::forms {

// The class needs its daxren:: prefix: inside this namespace the bare name finds the accessor
// function, which hides the class. The same holds for the other accessors.
FormRef<daxren::frmSplash>& frmSplash() {
  static FormRef<daxren::frmSplash> ref;
  return ref;
}

FormRef<daxren::frmMain>& frmMain() {
  static FormRef<daxren::frmMain> ref;
  return ref;
}

FormRef<daxren::frmPicName>& frmPicName() {
  static FormRef<daxren::frmPicName> ref;
  return ref;
}

FormRef<daxren::frmScan>& frmScan() {
  static FormRef<daxren::frmScan> ref;
  return ref;
}

FormRef<daxren::frmPic>& frmPic() {
  static FormRef<daxren::frmPic> ref;
  return ref;
}

FormRef<daxren::frmPicDelete>& frmPicDelete() {
  static FormRef<daxren::frmPicDelete> ref;
  return ref;
}

FormRef<daxren::frmPicMove>& frmPicMove() {
  static FormRef<daxren::frmPicMove> ref;
  return ref;
}

}  // namespace daxren::forms
