#pragma once
// The name window. Two roles: the rename dialog the viewer opens on the current picture, and
// the progress window a page load shows over the wall with each path it loads.
#include <QString>

#include "runtime/form.h"

class QPlainTextEdit;
class QPushButton;

namespace daxren {

class frmPicName : public Form {
  Q_OBJECT
 public:
  frmPicName();

  QPlainTextEdit* Text1;
  QPushButton* cmdReName;
  QPushButton* cmdClose;

  // The text of Text1 when the window last became active: a rename with the text unchanged
  // does nothing. The file renamed is the slot's own, never read back from the text.
  QString oldName;

  void cmdReName_Click();
  void cmdClose_Click();

 protected:
  void onActivate() override;
  QPushButton* cancelButton() const override { return cmdClose; }

 private:
  QString typedText() const;
  void mousePressEvent(QMouseEvent* e) override;
};

}  // namespace daxren
