/*
 * Builds a small Yes/No dialog and, on Yes, deletes the file of the wall slot that
 * Module1::picIndex names, then has the main window clear the slot. Both handlers end by hiding
 * the form, not destroying it.
 */
#include "dialogs/frmPicDelete.h"

#include <QLabel>
#include <QPushButton>

#include "app/forms.h"
#include "files/filesystem.h"
#include "runtime/messagebox.h"
#include "runtime/twipsgeometry.h"
#include "state/Module1.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

namespace daxren {
namespace {
QFont sansSerif(double points, bool bold) {
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}
}  // namespace

frmPicDelete::frmPicDelete() {
  // A fixed dialog frame with its close control only, kept out of the task bar.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setCaption(QStringLiteral("DaxRen - Image Delete"));
  setFont(sansSerif(8.25, false));
  setFixedClientSize(2805, 1095);
  setLeft(2760);
  setTop(3750);

  Label1 = new QLabel(QStringLiteral("Are You Sure?"), this);
  Label1->setFont(sansSerif(13.5, true));
  twips::move(Label1, 360, 120, 2172, 372);
  OKButton = new QPushButton(QStringLiteral("Yes"), this);
  OKButton->setFont(sansSerif(12, true));
  // Twips: at 96 DPI, 15 to a pixel, this button is 81 by 25 pixels.
  twips::move(OKButton, 120, 600, 1215, 375);
  CancelButton = new QPushButton(QStringLiteral("No"), this);
  CancelButton->setFont(sansSerif(12, true));
  twips::move(CancelButton, 1440, 600, 1215, 375);
  for (QPushButton* b : {OKButton, CancelButton}) b->setAutoDefault(false);
  setTabOrder(OKButton, CancelButton);
  OKButton->setFocus();

  connect(OKButton, &QPushButton::clicked, this, &frmPicDelete::OKButton_Click);
  connect(CancelButton, &QPushButton::clicked, this, &frmPicDelete::CancelButton_Click);
}

// Yes holds the focus whenever the dialog opens.
void frmPicDelete::onActivate() { OKButton->setFocus(); }

void frmPicDelete::OKButton_Click() {
  frmMain* main = forms::frmMain().get();
  try {
    // Checked before it indexes Image1: 0 to 69 are accepted, and for anything else the throw
    // skips both the delete and ClearSlot.
    const int slot = static_cast<int>(Module1::picIndex);
    if (slot < 0 || slot > 69) throw fs::FsError(QStringLiteral("No current picture"));
    // The service refuses a read-only file, as the disk's own delete would.
    fs::FileSystem().DeleteFile(main->Image1[slot]->File);
    // Reached only when DeleteFile has not thrown, so a picture whose file could not be deleted
    // keeps its place on the wall.
    main->ClearSlot();
  } catch (const std::exception&) {
    MsgBox(QStringLiteral("Error: Image Delete failed"), MsgIcon::Exclamation, QStringLiteral("DaxRen - Image Delete"));
  }
  // Outside the try, so the dialog closes after a reported failure as well; another attempt means
  // opening it again.
  Hide();
}

void frmPicDelete::CancelButton_Click() { Hide(); }

}  // namespace daxren
