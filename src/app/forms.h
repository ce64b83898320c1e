#pragma once
// The accessors of the program's windows: each creates its window, hidden, on reference.
#include "runtime/form.h"

namespace daxren {
class frmSplash;
class frmMain;
class frmPicName;
class frmScan;
class frmPic;
class frmPicDelete;
class frmPicMove;
}  // namespace daxren

namespace daxren::forms {
FormRef<frmSplash>& frmSplash();
FormRef<frmMain>& frmMain();
FormRef<frmPicName>& frmPicName();
FormRef<frmScan>& frmScan();
FormRef<frmPic>& frmPic();
FormRef<frmPicDelete>& frmPicDelete();
FormRef<frmPicMove>& frmPicMove();
}  // namespace daxren::forms
