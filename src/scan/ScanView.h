#pragma once
// What the search reads and writes of its dialog: the type boxes, the locked choices, the
// folder, the two labels, the progress bar, the running flag, messages and the yield. The
// search dialog implements it; tests and daxren-scan implement it headless.
#include <QString>

namespace daxren {

class ScanView {
 public:
  virtual ~ScanView() = default;
  static constexpr int kTypes = 6;

  // The six type boxes Option1(0..5): caption, checked state, tag, enabled state.
  virtual QString typeCaption(int i) const = 0;
  virtual bool typeChecked(int i) const = 0;
  virtual QString typeTag(int i) const = 0;
  virtual void setTypeTag(int i, const QString& tag) = 0;
  virtual void setTypeEnabled(int i, bool on) = 0;
  virtual void setChkAllEnabled(bool on) = 0;
  virtual void setDirEnabled(bool on) = 0;
  virtual void setDriveEnabled(bool on) = 0;

  virtual bool subDirsChecked() const = 0;  // read anew at each folder visited
  virtual QString dirPath() const = 0;      // Dir1's path: no trailing "\" but for a drive root
  virtual bool scanning() const = 0;        // the running flag, cleared by Stop

  // Each label change is shown at once (the dialog may limit how often it really paints).
  virtual void setLabel1(const QString& text) = 0;
  virtual void setLabel2(const QString& text) = 0;
  virtual void progressShow(double max) = 0;  // display setting 1, visible, Max
  virtual void progressValue(double value) = 0;
  virtual void progressHide() = 0;

  virtual void message(const QString& text, const QString& title) = 0;  // exclamation icon, OK
  virtual void yield() = 0;
};

}  // namespace daxren
