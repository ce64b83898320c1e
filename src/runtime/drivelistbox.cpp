/*
 * Fills a drop-down from the drive map, keeping each drive's letter as item data, and looks drives
 * up by that letter rather than by the shown text.
 */
#include "runtime/drivelistbox.h"

#include "files/filesystem.h"

namespace daxren {

DriveListBox::DriveListBox(QWidget* parent) : QComboBox(parent) {
  // On Linux Qt reads a drop-down's current text as its name; "Drive" goes with it as the description.
  setAccessibleName(QStringLiteral("Drive"));
  setAccessibleDescription(QStringLiteral("Drive"));
  refresh();
  connect(this, &QComboBox::currentIndexChanged, this, [this] { emit Change(); });
}

void DriveListBox::refresh() {
  // Clearing and refilling move the current index; blocked signals keep that from reaching
  // listeners as Change.
  const QSignalBlocker quiet(this);
  clear();
  for (const fs::Drive& d : fs::driveMap().drives())
    addItem(QString(d.letter.toLower()) + QStringLiteral(": [") + fs::displayName(d.label) + QLatin1Char(']'),
            QString(d.letter));
}

void DriveListBox::setDrive(const QString& designation) {
  const QChar letter = designation.isEmpty() ? QChar() : designation[0].toUpper();
  // "d: [usb]" is looked up as "D"; an empty designation gives -1 and throws. Both checks precede
  // the selection, so a throw leaves it unchanged.
  const int index = letter.isNull() ? -1 : findData(QString(letter));
  if (index < 0) throw fs::FsError(QStringLiteral("No such drive: ") + designation);
  if (!fs::driveMap().isReady(letter)) throw fs::FsError(QStringLiteral("Drive not ready: ") + designation);
  setCurrentIndex(index);
}

}  // namespace daxren
