#pragma once
// The delete confirmation: "Are You Sure?" before the viewer's picture leaves the disk.
#include "runtime/form.h"

class QLabel;
class QPushButton;

namespace daxren {

class frmPicDelete : public Form {
  Q_OBJECT
 public:
  frmPicDelete();

  QLabel* Label1;
  QPushButton* OKButton;
  QPushButton* CancelButton;

  void OKButton_Click();
  void CancelButton_Click();

 protected:
  void onActivate() override;
  QPushButton* defaultButton() const override { return OKButton; }
  QPushButton* cancelButton() const override { return CancelButton; }
};

}  // namespace daxren
