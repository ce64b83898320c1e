#pragma once
// The splash window: product name, version and notices; Go! opens the wall, Quit ends.
#include <QGroupBox>

#include "runtime/form.h"

class QLabel;
class QPushButton;

namespace daxren {

// A caption-less frame that reports a click on itself (not on the controls inside it).
class SplashFrame : public QGroupBox {
  Q_OBJECT
 public:
  using QGroupBox::QGroupBox;
 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  bool pressed_ = false;
};

class frmSplash : public Form {
  Q_OBJECT
 public:
  frmSplash();
  ~frmSplash() override;

  SplashFrame* Frame1;
  QLabel* imgLogo;
  QLabel* lblProductName;
  QLabel* Label1;
  QLabel* lblVersion;
  QLabel* lblNotice1;
  QPushButton* cmdQuit;
  QPushButton* CmdGo;
  QLabel* lblNotice2;
  QLabel* Label2;

  // A drive path from the command line: Go! opens the search dialog on it.
  QString startFolder;

  // "Version 2.0  Build 7" for this build.
  static QString versionText();

 protected:
  void onLoad() override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void CmdGo_Click();
  static void searchStartFolder(const QString& folder);
  void cmdQuit_Click();
};

}  // namespace daxren
