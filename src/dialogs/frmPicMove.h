#pragma once
// The copy and move dialog: the destination folder for the viewer's picture. Its tag says the
// operation: "C" copy, "M" move, "K" a move across drives whose copy is done.
#include <QString>

#include "runtime/form.h"

class QPushButton;

namespace daxren {

class DirListBox;
class DriveListBox;

class frmPicMove : public Form {
  Q_OBJECT
 public:
  frmPicMove();

  DriveListBox* Drive1;
  DirListBox* Dir1;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

  QString sourcePath;
  QString sourceFile;  // the slot's file, which the command acts on (sourcePath is as shown)
  QString sourceDir;
  QString fileName;
  QString destPath;

  void cmdOK_Click();
  void cmdCancel_Click();
  void Drive1_Change();
  void Dir1_Change();

 protected:
  void onActivate() override;
  QPushButton* defaultButton() const override { return cmdOK; }
  QPushButton* cancelButton() const override { return cmdCancel; }

 private:
  // Selects a drive and a folder in the two lists; false when either cannot be opened.
  bool openAt(const QString& folder);
};

}  // namespace daxren
