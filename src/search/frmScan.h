#pragma once
// The search dialog: drive, folder, picture types and subfolders; Go runs the search in its
// click handler and Stop ends the walk at its next pass. The search engine sees the dialog
// through the ScanView it hands to ScanFolders.
#include <QRect>
#include <QString>
#include <array>
#include <memory>

#include "runtime/form.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace daxren {

class DirListBox;
class DriveListBox;
class ScanView;

class frmScan : public Form {
  Q_OBJECT
 public:
  frmScan();
  ~frmScan() override;

  std::array<QCheckBox*, 6> Option1{};
  std::array<QString, 6> Option1Tag;  // each type box's tag, set by the search
  QCheckBox* chkAll;
  DriveListBox* Drive1;
  QCheckBox* chkSubDir;
  QPushButton* cmdOK;
  DirListBox* Dir1;
  QLabel* Label1;
  QProgressBar* ProgressBar1;
  QLabel* Label2;

  int scanning = 0;  // -1 while a search runs

  // The folder (a drive path) the next first opening of the run starts in, in place of drive c.
  void startIn(const QString& drivePath) { startPath_ = drivePath; }

  // Centred on a window's outer rectangle (the main window's, as the dialog is whenever it is
  // shown) and held within a work area (that window's), and back there after any move.
  void centreOnWindow(const QRect& outer, const QRect& within);

  void Option1_Click(int index);
  void chkAll_Click();
  void cmdOK_Click();
  void Dir1_Change();
  void Drive1_Change();

 protected:
  void onActivate() override;
  void moveEvent(QMoveEvent* e) override;
  // No close box: Go or Stop is the only way out, so a close request from the system is refused.
  void closeEvent(QCloseEvent* e) override;
  QPushButton* defaultButton() const override { return cmdOK; }

 private:
  class EngineView;
  // The Go rule over the first `boxes` type boxes: Go is enabled when one of them is
  // ticked and the folder's path is longer than two characters.
  void goRule(int boxes);
  void showPath();
  std::unique_ptr<EngineView> view_;
  bool centring_ = false;
  QRect centredOn_, heldWithin_;
  QString startPath_;
};

}  // namespace daxren
