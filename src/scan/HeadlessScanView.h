/*
 * Lets a search run with no window: the getters answer from fields the caller fills in beforehand,
 * and the setters store what the search shows, for reading afterwards. The walk calls yield and
 * then looks at scanning, so a hook that clears running ends it.
 */
#pragma once
// A search view without windows, for daxren-scan and the tests: plain fields, optional
// hooks for the yield and the limit message, and an optional record of what was shown.
#include <QStringList>
#include <array>
#include <functional>

#include "scan/ScanView.h"

namespace daxren {

class HeadlessScanView : public ScanView {
 public:
  // The search upper-cases the caption of a checked type into its tag, so "bmp" becomes "BMP".
  std::array<QString, kTypes> captions{"bmp", "gif", "ico", "jpg", "jpeg", "wmf"};
  // All start unchecked, and a search with none checked returns before it reads path.
  std::array<bool, kTypes> checked{};
  std::array<QString, kTypes> tags;
  std::array<bool, kTypes> typeEnabled{true, true, true, true, true, true};
  bool chkAllEnabled = true, dirEnabled = true, driveEnabled = true;
  bool subDirs = true;
  QString path;
  // Nothing here sets it back, so after a stop it must be made true before the next search.
  bool running = true;

  QString label1, label2;
  bool progressVisible = false;
  double progressMax = 0, progressAt = 0;
  // The histories are never cleared here: a second search on the same view appends to them.
  bool recordHistory = false;  // keep every label text and progress event
  QStringList label1History, label2History, progressHistory;

  std::function<void()> onYield;
  std::function<void(const QString&, const QString&)> onMessage;

  QString typeCaption(int i) const override { return captions[i]; }
  bool typeChecked(int i) const override { return checked[i]; }
  QString typeTag(int i) const override { return tags[i]; }
  void setTypeTag(int i, const QString& t) override { tags[i] = t; }
  void setTypeEnabled(int i, bool on) override { typeEnabled[i] = on; }
  void setChkAllEnabled(bool on) override { chkAllEnabled = on; }
  void setDirEnabled(bool on) override { dirEnabled = on; }
  void setDriveEnabled(bool on) override { driveEnabled = on; }
  bool subDirsChecked() const override { return subDirs; }
  QString dirPath() const override { return path; }
  bool scanning() const override { return running; }
  void setLabel1(const QString& t) override {
    label1 = t;
    if (recordHistory) label1History << t;
  }
  void setLabel2(const QString& t) override {
    label2 = t;
    if (recordHistory) label2History << t;
  }
  // progressAt keeps its old value until the next progressValue. Sorting 3 directories records
  // "show 3", "1", "2", "hide".
  void progressShow(double max) override {
    progressVisible = true;
    progressMax = max;
    if (recordHistory) progressHistory << QStringLiteral("show %1").arg(max);
  }
  void progressValue(double v) override {
    progressAt = v;
    if (recordHistory) progressHistory << QStringLiteral("%1").arg(v);
  }
  void progressHide() override {
    progressVisible = false;
    if (recordHistory) progressHistory << QStringLiteral("hide");
  }
  void message(const QString& text, const QString& title) override {
    if (onMessage) onMessage(text, title);
  }
  void yield() override {
    if (onYield) onYield();
  }
};

}  // namespace daxren
