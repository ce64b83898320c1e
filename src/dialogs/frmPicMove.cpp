#include "dialogs/frmPicMove.h"

#include <QPushButton>
#include <QSignalBlocker>

#include "app/forms.h"
#include "files/filesystem.h"
#include "runtime/dirlistbox.h"
#include "runtime/drivelistbox.h"
#include "runtime/messagebox.h"
#include "runtime/twipsgeometry.h"
#include "state/Module1.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

namespace daxren {

using namespace Module1;

namespace {
QFont sansSerif(double points) {
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPointSizeF(points);
  return f;
}
const QString kCopyTitle = QStringLiteral("DaxRen - Image Copy");
const QString kMoveTitle = QStringLiteral("DaxRen - Image Move");
}  // namespace

frmPicMove::frmPicMove() {
  // A fixed dialog frame with its close control only, kept out of the task bar.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setCaption(kMoveTitle);
  setFont(sansSerif(8.25));
  setFixedClientSize(3435, 3150);

  Drive1 = new DriveListBox(this);
  twips::move(Drive1, 120, 120, 2412, 288);
  Dir1 = new DirListBox(this);
  twips::move(Dir1, 120, 480, 2412, 2565);
  cmdOK = new QPushButton(QStringLiteral("OK"), this);
  cmdOK->setFont(sansSerif(13.5));
  twips::move(cmdOK, 2640, 120, 645, 372);
  cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
  twips::move(cmdCancel, 2640, 600, 645, 372);
  for (QPushButton* b : {cmdOK, cmdCancel}) b->setAutoDefault(false);
  setTabOrder(cmdOK, cmdCancel);
  setTabOrder(cmdCancel, Dir1);
  setTabOrder(Dir1, Drive1);

  connect(cmdOK, &QPushButton::clicked, this, &frmPicMove::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmPicMove::cmdCancel_Click);
  connect(Drive1, &DriveListBox::Change, this, &frmPicMove::Drive1_Change);
  connect(Dir1, &DirListBox::Change, this, &frmPicMove::Dir1_Change);
}

bool frmPicMove::openAt(const QString& folder) {
  try {
    Drive1->setDrive(folder.left(2));
    Dir1->setPath(folder);
    return true;
  } catch (const fs::FsError&) {
    return false;
  }
}

void frmPicMove::onActivate() {
  // The picture's folder and name, split at the last "\".
  const int slot = std::clamp(static_cast<int>(picIndex), 0, 69);
  sourcePath = forms::frmMain()->Image1[slot]->Tag;
  sourceFile = forms::frmMain()->Image1[slot]->File;
  const qsizetype cut = sourcePath.lastIndexOf(QLatin1Char('\\'));
  sourceDir = cut < 0 ? QString() : sourcePath.left(cut);
  fileName = sourcePath.mid(cut + 1);
  // The last destination when there is one and it can still be opened; otherwise the
  // picture's own folder, with OK waiting for the user's choice.
  if (!lastMoveDir.isEmpty() && openAt(lastMoveDir)) {
    cmdOK->setEnabled(true);
  } else {
    openAt(sourceDir);
    cmdOK->setEnabled(false);
  }
  // The title says which of the two commands this is.
  setCaption(Tag == QLatin1String("C") ? kCopyTitle : kMoveTitle);
}

void frmPicMove::Drive1_Change() {
  try {
    Dir1->setPath(Drive1->Drive());
  } catch (const fs::FsError&) {
    // A drive that cannot be opened: the list goes back to the folder's drive.
    const QSignalBlocker quiet(Drive1);
    try {
      Drive1->setDrive(Dir1->Path().left(2));
    } catch (const fs::FsError&) {
    }
  }
}

void frmPicMove::Dir1_Change() { cmdOK->setEnabled(true); }

void frmPicMove::cmdOK_Click() {
  // The chosen folder is remembered for the next time, and the destination is its path and the
  // picture's name (a drive root already ends in a backslash).
  cmdOK->setEnabled(false);
  lastMoveDir = Dir1->Path();
  destPath = Dir1->Path();
  if (destPath.size() != 3) destPath += QLatin1Char('\\');
  destPath += fileName;
  // The service never replaces an existing file: a taken destination is a failure.
  fs::FileSystem fso;
  const bool sameFolder = fs::upperName(sourcePath) == fs::upperName(destPath);
  if (Tag == QLatin1String("C")) {
    if (sameFolder) {
      MsgBox(QStringLiteral("Image Copy to same directory not allowed!"), MsgIcon::Exclamation, kCopyTitle);
    } else {
      try {
        fso.CopyFile(sourceFile, destPath);
      } catch (const fs::FsError&) {
        MsgBox(QStringLiteral("Error: Image Copy failed"), MsgIcon::Exclamation, kCopyTitle);
      }
    }
  } else if (Tag == QLatin1String("M")) {
    try {
      if (sameFolder) {
        MsgBox(QStringLiteral("Image Move to same directory not allowed!"), MsgIcon::Exclamation, kMoveTitle);
      } else if (sourcePath.left(1) == destPath.left(1)) {
        fso.MoveFile(sourceFile, destPath);
      } else {
        const fs::FileIdentity copied = fso.CopyFile(sourceFile, destPath);
        Tag = QStringLiteral("K");
        // Only the file that was copied is deleted: one written or replaced since stays.
        fso.DeleteFile(sourceFile, copied);
      }
    } catch (const fs::FsError&) {
      MsgBox(Tag == QLatin1String("K") ? QStringLiteral("Error: Image Delete of Image Move failed")
                                       : QStringLiteral("Error: Image Move failed"),
             MsgIcon::Exclamation, kMoveTitle);
    }
  }
  // A move takes the picture off the wall whatever happened to the file.
  if (Tag == QLatin1String("M") || Tag == QLatin1String("K")) forms::frmMain()->ClearSlot();
  Tag.clear();
  Hide();
}

void frmPicMove::cmdCancel_Click() { Hide(); }

}  // namespace daxren
