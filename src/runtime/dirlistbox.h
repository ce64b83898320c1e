#pragma once
// The directory list: the chosen drive's folders from its root down to the current folder,
// then the current folder's subfolders, indented, with open and closed folder icons. A double
// click or Enter opens a folder; typing its first letters finds it.
#include <QString>
#include <QTreeWidget>

namespace daxren {

class DirListBox : public QTreeWidget {
  Q_OBJECT
 public:
  explicit DirListBox(QWidget* parent = nullptr);
  // The current folder's full drive path, spelled as on disk; no trailing "\" but for a drive
  // root ("C:\").
  QString Path() const { return path_; }
  // Selects a folder ("C:\PICS\2001", any letter case) or, for a drive designation ("d:",
  // "d: [usb]"), that drive's root. Throws fs::FsError for a folder that does not exist or a
  // drive that is missing or not ready; the list then stays as it was.
  void setPath(const QString& path);

 signals:
  // Every change of Path, by the program or by the user opening a folder.
  void Change();

 private:
  // Enter opens the current folder and goes no further: the dialog's own Enter (its default
  // button) must not run as well.
  void keyPressEvent(QKeyEvent* e) override;
  void fill();
  void open(QTreeWidgetItem* item);
  QString path_;
};

}  // namespace daxren
