#include "runtime/dirlistbox.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>

#include "files/filesystem.h"

namespace daxren {
namespace {
constexpr int kPathRole = Qt::UserRole;
}

DirListBox::DirListBox(QWidget* parent) : QTreeWidget(parent) {
  setAccessibleName(QStringLiteral("Folder"));
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setIndentation(10);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Opened by a double click or Enter, as a folder list is.
  setExpandsOnDoubleClick(false);
  connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { open(item); });
  // Starts on the first ready drive's root; the caller sets the folder it wants.
  for (const fs::Drive& d : fs::driveMap().drives()) {
    if (!fs::driveMap().isReady(d.letter)) continue;
    try {
      setPath(QString(d.letter) + QLatin1Char(':'));
      break;
    } catch (const fs::FsError&) {
    }
  }
}

void DirListBox::setPath(const QString& path) {
  QString target = path;
  // A drive designation: letter and colon, perhaps with the drive list's label after it.
  if (target.size() >= 2 && target[1] == QLatin1Char(':') && (target.size() == 2 || target[2] != QLatin1Char('\\')))
    target = target.left(2) + QLatin1Char('\\');
  const QString found = fs::folderPath(target);  // throws when it cannot be opened
  if (found == path_) return;
  path_ = found;
  fill();
  emit Change();
}

void DirListBox::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    open(currentItem());
    e->accept();
    return;
  }
  QTreeWidget::keyPressEvent(e);
}

void DirListBox::open(QTreeWidgetItem* item) {
  if (!item) return;
  try {
    setPath(item->data(0, kPathRole).toString());
  } catch (const fs::FsError&) {
    fill();  // the folder has gone since it was listed: show what is there now
  }
}

void DirListBox::fill() {
  clear();
  const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
  // The path from the root down: "C:\", then each folder on the way.
  const QStringList names = path_.mid(3).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  QString at = path_.left(3);
  auto* item = new QTreeWidgetItem(this, {at.toLower()});
  item->setIcon(0, openIcon);
  item->setData(0, kPathRole, at);
  for (const QString& n : names) {
    at = at.endsWith(QLatin1Char('\\')) ? at + n : at + QLatin1Char('\\') + n;
    item = new QTreeWidgetItem(item, {fs::displayName(n)});
    item->setIcon(0, openIcon);
    item->setData(0, kPathRole, at);
  }
  QTreeWidgetItem* current = item;
  // Then the current folder's own subfolders, in listing order; an unreadable folder has none.
  try {
    fs::FileSystem files;
    fs::Folder folder = files.GetFolder(path_);
    const QString base = path_.endsWith(QLatin1Char('\\')) ? path_ : path_ + QLatin1Char('\\');
    for (const fs::FolderItem& sub : folder.SubFolders()) {
      auto* child = new QTreeWidgetItem(current, {fs::displayName(sub.Name)});
      child->setIcon(0, closedIcon);
      child->setData(0, kPathRole, base + sub.Name);
    }
  } catch (const fs::FsError&) {
  }
  expandAll();
  setCurrentItem(current);
  scrollToItem(current);
}

}  // namespace daxren
