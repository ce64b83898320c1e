#pragma once
// The drive list: a drop-down of the drive map's drives, each shown as its lower-case letter,
// a colon and its label ("c: [/]", "d: [usb]").
#include <QComboBox>
#include <QString>

namespace daxren {

class DriveListBox : public QComboBox {
  Q_OBJECT
 public:
  explicit DriveListBox(QWidget* parent = nullptr);
  // The chosen drive's designation as shown; its first two characters are letter and colon.
  QString Drive() const { return currentText(); }
  // Selects the drive the first one or two characters name ("d", "D:", "d: [usb]"). Throws
  // fs::FsError for a designation that names no drive or a drive that is not ready.
  void setDrive(const QString& designation);
  // Reads the drive map again (the list is filled from it when made).
  void refresh();

 signals:
  // Every change of the chosen drive, by the user or the program.
  void Change();
};

}  // namespace daxren
