#include "app/frmSplash.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/forms.h"
#include "desktop/screen.h"
#include "files/filesystem.h"
#include "runtime/messagebox.h"
#include "runtime/runtime.h"
#include "runtime/twipsgeometry.h"
#include "search/frmScan.h"
#include "wall/frmMain.h"

namespace daxren {
namespace {
// The size is a double because the design uses fractions of a point, such as 8.25, which an
// integer size would lose.
QFont designFont(const char* family, double points, bool bold) {
  QFont f(QString::fromLatin1(family));
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}
}  // namespace

void SplashFrame::mousePressEvent(QMouseEvent* e) {
  // Labels pass their clicks on to us; only a click on the frame itself counts.
  pressed_ = e->button() == Qt::LeftButton && !childAt(e->position().toPoint());
  QGroupBox::mousePressEvent(e);
}

void SplashFrame::mouseReleaseEvent(QMouseEvent* e) {
  // Press and release must both fall on the frame: a press dragged outside and let go there is no
  // click. pressed_ is cleared either way, so a later release cannot count without a new press.
  const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_ = false;
  QGroupBox::mouseReleaseEvent(e);
  // Emitted last, once the base class is done with the event, because the connected handler
  // unloads the window this frame sits in.
  if (click) emit clicked();
}

frmSplash::frmSplash() {
  // Fixed dialog frame, no caption, no control box, kept out of the task bar.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint);
  setWindowTitle(QString());
  setAccessibleName(QStringLiteral("DaxRen"));
  setFont(designFont("MS Sans Serif", 8.25, false));
  setFixedClientSize(7380, 6315);

  Frame1 = new SplashFrame(this);
  twips::move(Frame1, 150, 60, 7080, 6105);

  imgLogo = new QLabel(Frame1);
  imgLogo->setScaledContents(true);
  imgLogo->setAccessibleName(QStringLiteral("DaxRen logo"));
  imgLogo->setPixmap(QPixmap(QStringLiteral(":/daxren/daxren-48.png")));
  twips::move(imgLogo, 480, 360, 615, 585);

  lblProductName = new QLabel(Frame1);
  lblProductName->setFont(designFont("Arial", 32.25, true));
  twips::move(lblProductName, 1200, 480, 0, 0);

  Label1 = new QLabel(QStringLiteral("Image Locater - Viewer"), Frame1);
  Label1->setFont(designFont("Arial", 26.25, true));
  twips::move(Label1, 600, 1320, 5895, 615);

  lblVersion = new QLabel(Frame1);
  lblVersion->setFont(designFont("Arial", 14.25, true));
  twips::move(lblVersion, 3360, 2040, 0, 0);

  lblNotice1 = new QLabel(QStringLiteral("Finds the pictures on your drives and shows them as thumbnails."), Frame1);
  lblNotice1->setFont(designFont("Arial", 9.75, false));
  twips::move(lblNotice1, 240, 2760, 6615, 315);

  cmdQuit = new QPushButton(QStringLiteral("Quit"), Frame1);
  cmdQuit->setFont(designFont("MS Sans Serif", 12, true));
  twips::move(cmdQuit, 4425, 3240, 1140, 465);

  CmdGo = new QPushButton(QStringLiteral("Go!"), Frame1);
  CmdGo->setFont(designFont("MS Sans Serif", 18, true));
  twips::move(CmdGo, 5775, 3240, 1065, 465);

  lblNotice2 = new QLabel(QStringLiteral("Free software under the MIT License."), Frame1);
  lblNotice2->setFont(designFont("Arial", 9.75, false));
  twips::move(lblNotice2, 240, 3360, 3930, 255);

  Label2 = new QLabel(
      QStringLiteral("DaxRen looks for bmp, gif, ico, jpg, jpeg and wmf pictures in the folder you choose and "
                     "shows them 70 to a page. Click a thumbnail to view the picture.\n\n"
                     "DaxRen reads your folders and pictures. It changes files only through its four file "
                     "commands, Rename, Copy, Move and Delete, and only when you confirm them. It keeps no "
                     "settings and writes no files of its own."),
      Frame1);
  Label2->setWordWrap(true);
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  twips::move(Label2, 240, 3960, 6615, 2055);

  connect(CmdGo, &QPushButton::clicked, this, &frmSplash::CmdGo_Click);
  connect(Frame1, &SplashFrame::clicked, this, &frmSplash::CmdGo_Click);
  connect(cmdQuit, &QPushButton::clicked, this, &frmSplash::cmdQuit_Click);

  // Key preview: the window sees every key before its controls.
  qApp->installEventFilter(this);

  // Centred on the screen (the primary monitor), clear of its panels.
  if (const QScreen* s = QGuiApplication::primaryScreen()) {
    centreOn(s->geometry());
    if (const std::optional<WorkArea> w = queryWorkArea(s))
      holdWithin({w->left, w->top, w->right - w->left, w->bottom - w->top});
  }
}

// Removed first, so that no event is sent to this filter while the base destructors take the
// widget apart.
frmSplash::~frmSplash() { qApp->removeEventFilter(this); }

QString frmSplash::versionText() {
  return QStringLiteral("Version %1.%2  Build %3")
      .arg(DAXREN_VERSION_MAJOR)
      .arg(DAXREN_VERSION_MINOR)
      .arg(DAXREN_VERSION_PATCH);
}

void frmSplash::onLoad() {
  lblProductName->setText(kAppTitle);
  lblProductName->adjustSize();
  lblVersion->setText(versionText());
  lblVersion->adjustSize();
}

// Sees the events of the whole application, hence the test that the widget belongs to this window.
// Shift or an arrow key carries no text and passes through; Enter, Space, Tab and Esc do carry
// text and so end the program, even with a button focused. Returning true keeps the key from that
// button. After Unload the object lives on until its deferred deletion, which is why unloaded() is
// checked.
bool frmSplash::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress && !unloaded()) {
    auto* w = qobject_cast<QWidget*>(watched);
    const auto* k = static_cast<QKeyEvent*>(e);
    if (w && w->window() == this && !k->text().isEmpty()) {
      // No other window is loaded yet, so unloading the splash ends the program.
      Unload();
      Runtime::instance().endProgram();
      return true;
    }
  }
  return Form::eventFilter(watched, e);
}

void frmSplash::CmdGo_Click() {
  // Copied out of the window because the queued call may run after the splash has been deleted;
  // for the same reason that call is tied to qApp and not to this object.
  const QString folder = startFolder;
  forms::frmMain()->Show();
  Unload();
  // The search button's press, from the event queue once this click has been handled, as a
  // user's press would come.
  if (!folder.isEmpty()) QTimer::singleShot(0, qApp, [folder] { searchStartFolder(folder); });
}

void frmSplash::searchStartFolder(const QString& folder) {
  // Closed meanwhile: the program is ending.
  frmMain* main = forms::frmMain().peek();
  // peek() is used because going through the reference would create the window anew.
  if (!main) return;
  try {
    // It may have gone since the start; the search dialog then opens as it always does.
    forms::frmScan()->startIn(fs::folderPath(folder));
  } catch (const fs::FsError& e) {
    MsgBox(QStringLiteral("DaxRen cannot open the folder it was given.\n\n") + e.reason(), MsgIcon::Exclamation);
  }
  // click() runs the button's handler at once, so the start folder has to be set before it. After
  // a failure the click still happens, without that folder. A disabled button ignores it.
  main->cmdLoad->click();
}

void frmSplash::cmdQuit_Click() { Runtime::instance().endProgram(); }

}  // namespace daxren
