#include "dialogs/frmPicName.h"

#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include "app/forms.h"
#include "files/filesystem.h"
#include "runtime/messagebox.h"
#include "runtime/twipsgeometry.h"
#include "state/Module1.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

namespace daxren {
namespace {
QFont sansSerif(double points) {
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPointSizeF(points);
  return f;
}
}  // namespace

frmPicName::frmPicName() {
  // Fixed single border with a close control only, kept out of the task bar.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setCaption(QStringLiteral("DaxRen - File Name"));
  setFont(sansSerif(9.75));
  setFixedClientSize(3975, 1800);

  Text1 = new QPlainTextEdit(this);
  Text1->setFont(sansSerif(8.25));
  Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Text1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // A path has no spaces to break at: it wraps anywhere, as a text box does.
  Text1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  Text1->setTabChangesFocus(true);
  Text1->setAccessibleName(QStringLiteral("File name"));  // Tab moves on; Enter still adds a line break
  twips::move(Text1, 0, 0, 3972, 1215);

  cmdReName = new QPushButton(QStringLiteral("Rename"), this);
  twips::move(cmdReName, 120, 1320, 1695, 375);
  cmdClose = new QPushButton(QStringLiteral("Close"), this);
  twips::move(cmdClose, 3000, 1320, 855, 375);
  for (QPushButton* b : {cmdReName, cmdClose}) b->setAutoDefault(false);

  setTabOrder(Text1, cmdReName);
  setTabOrder(cmdReName, cmdClose);
  Text1->setFocus();

  connect(cmdReName, &QPushButton::clicked, this, &frmPicName::cmdReName_Click);
  connect(cmdClose, &QPushButton::clicked, this, &frmPicName::cmdClose_Click);
}

// The text as typed: the plain text would turn a no-break space into a space and a line
// separator into a line break, and so name another file.
QString frmPicName::typedText() const { return Text1->document()->toRawText(); }

void frmPicName::onActivate() { oldName = typedText(); }

void frmPicName::cmdReName_Click() {
  const QString newName = typedText();
  if (newName == oldName) return;
  try {
    const int slot = static_cast<int>(Module1::picIndex);
    if (slot < 0 || slot > 69) throw fs::FsError(QStringLiteral("No current picture"));
    // The file is the slot's own (of two names that differ only in case, the one shown). The
    // whole text is the new full path, as typed: the service refuses a taken name, a name a
    // file cannot have and a line break, and never replaces another file.
    fs::FileSystem().RenameFile(forms::frmMain()->Image1[slot]->File, newName);
    forms::frmMain()->ClearSlot();
    Hide();
  } catch (const std::exception&) {
    MsgBox(QStringLiteral("Error: Image Rename failed"), MsgIcon::Exclamation, QStringLiteral("DaxRen - Image Rename"));
  }
}

void frmPicName::cmdClose_Click() { Hide(); }

// A click on the window's own background closes it, as Close does.
void frmPicName::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) Hide();
}

}  // namespace daxren
