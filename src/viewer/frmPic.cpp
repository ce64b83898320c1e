#include "viewer/frmPic.h"

#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <optional>

#include "app/forms.h"
#include "desktop/clipboard.h"
#include "dialogs/frmPicDelete.h"
#include "dialogs/frmPicMove.h"
#include "dialogs/frmPicName.h"
#include "files/filesystem.h"
#include "layout/viewerlayout.h"
#include "pictures/picture.h"
#include "runtime/twipsgeometry.h"
#include "viewer/PictureBox.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

namespace daxren {

using namespace Module1;

namespace {
ImageBox* slot(double index) {
  const int i = std::clamp(static_cast<int>(index), 0, 69);
  return forms::frmMain()->Image1[i];
}
}  // namespace

frmPic::frmPic() {
  setCaption(QStringLiteral("DaxRen - Image View"));
  setFont([] {
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPointSizeF(8.25);
    return f;
  }());
  setLeft(45);
  setTop(330);
  setWidth(6750);
  setHeight(3270);

  // One row along the top, each button overlapping its left neighbour by 15 twips.
  struct Button {
    QPushButton** member;
    const char* caption;
    double left, width;
  };
  const Button row[] = {{&cmdClose, "Close", 0, 615},      {&cmdPrev, "<", 600, 495},
                        {&cmdNext, ">", 1080, 495},        {&cmdName, "Name", 1560, 615},
                        {&cmdCopy, "Copy", 2160, 615},     {&cmdMove, "Move", 2760, 615},
                        {&cmdDelete, "Delete", 3360, 615}, {&cmdClpBd, "ClpBd", 3960, 615}};
  for (const Button& b : row) {
    *b.member = new QPushButton(QString::fromLatin1(b.caption), this);
    (*b.member)->setAutoDefault(false);
    twips::move(*b.member, b.left, 0, b.width, 252);
    (*b.member)->installEventFilter(this);
  }
  Label1 = new QLabel(this);
  twips::move(Label1, 5280, 120, 15, 135);

  Frame1 = new QWidget(this);  // a frame without caption: it clips what it holds
  twips::move(Frame1, 0, 252, 3975, 2760);
  Picture1 = new PictureBox(Frame1);
  twips::move(Picture1, 0, 120, 3735, 2415);
  HScroll1 = new QScrollBar(Qt::Horizontal, Frame1);
  twips::move(HScroll1, 0, 2520, 3735, 252);
  VScroll1 = new QScrollBar(Qt::Vertical, Frame1);
  twips::move(VScroll1, 3720, 120, 252, 2415);

  connect(cmdClose, &QPushButton::clicked, this, &frmPic::cmdClose_Click);
  connect(cmdPrev, &QPushButton::clicked, this, &frmPic::cmdPrev_Click);
  connect(cmdNext, &QPushButton::clicked, this, &frmPic::cmdNext_Click);
  connect(cmdClpBd, &QPushButton::clicked, this, &frmPic::cmdClpBd_Click);
  connect(cmdCopy, &QPushButton::clicked, this, &frmPic::cmdCopy_Click);
  connect(cmdMove, &QPushButton::clicked, this, &frmPic::cmdMove_Click);
  connect(cmdDelete, &QPushButton::clicked, this, &frmPic::cmdDelete_Click);
  connect(cmdName, &QPushButton::clicked, this, &frmPic::cmdName_Click);
  connect(Picture1, &PictureBox::pressed, this, &frmPic::Picture1_MouseDown);
  connect(Picture1, &PictureBox::moved, this, &frmPic::Picture1_MouseMove);
  connect(Picture1, &PictureBox::released, this, &frmPic::Picture1_MouseUp);
  connect(Picture1, &PictureBox::focusChanged, this, [this] { drag.end(); });
}

void frmPic::onActivate() {
  drag.reset(5.0f);
  // On X no frame is known at start-up; by the time the viewer opens, our windows have one.
  if (titleHeight == 0) forms::frmMain()->measureTitleHeight();
  if (!(picCount > 0)) {
    Hide();
    return;
  }
  if (Picture1->File != slot(picIndex)->File)
    ShowCurrent();
  else if (Picture1->picture().isNull() && !Picture1->File.isEmpty())
    showAgain();
}

// The box, the window's layout, the drag's place and the slot's border stay as the viewer left
// them, as they would with the picture kept; a file that no longer gives a picture of the box's
// size (changed or gone meanwhile) is shown anew.
void frmPic::showAgain() {
  BusyCursor();
  std::optional<Picture> pic;
  try {
    pic = pictures::load(Picture1->File);
  } catch (const PictureError&) {
  }
  const double w = pic ? double(pic->Width) * 1440 / 2540 : 0, h = pic ? double(pic->Height) * 1440 / 2540 : 0;
  if (pic && Picture1->fits(w, h))
    Picture1->setPicture(pic->image, w, h);
  else
    ShowCurrent();
  NormalCursor();
}

void frmPic::onDeactivate() {
  if (picIndex < 70) slot(picIndex)->setBorder(true);
}

void frmPic::cmdClose_Click() {
  slot(picIndex)->setBorder(true);
  if (frmPicName* n = forms::frmPicName().get(); n->isVisible()) n->Hide();
  Hide();
}

void frmPic::hideNameWindow() {
  if (frmPicName* n = forms::frmPicName().get(); n->isVisible()) n->Hide();
}

// Just below the button on the screen: the viewer's own place added to the button's, and held on
// the viewer's monitor, clear of its panels.
void frmPic::placeUnder(Form* dialog, QPushButton* button) {
  dialog->setLeft(double(Left()) + twips::left(button));
  dialog->setTop(double(Top()) + titleHeight + twips::top(button) + twips::height(button));
  dialog->holdWithin(workAreaPixels());
}

void frmPic::stepOnIfEmptied() {
  if (slot(picIndex)->Tag.isEmpty() && cmdNext->isEnabled()) step(+1);
}

void frmPic::cmdClpBd_Click() { putPictureOnClipboard(Picture1->picture()); }

void frmPic::cmdCopy_Click() {
  if (slot(picIndex)->Tag.isEmpty()) return;
  hideNameWindow();
  frmPicMove* dialog = forms::frmPicMove().get();
  placeUnder(dialog, cmdCopy);
  dialog->Tag = QStringLiteral("C");
  dialog->ShowModal();
}

void frmPic::cmdMove_Click() {
  if (!slot(picIndex)->Tag.isEmpty()) {
    hideNameWindow();
    frmPicMove* dialog = forms::frmPicMove().get();
    placeUnder(dialog, cmdMove);
    dialog->Tag = QStringLiteral("M");
    dialog->ShowModal();
  }
  stepOnIfEmptied();
  SetFileButtons();
}

void frmPic::cmdDelete_Click() {
  if (!slot(picIndex)->Tag.isEmpty()) {
    hideNameWindow();
    frmPicDelete* dialog = forms::frmPicDelete().get();
    placeUnder(dialog, cmdDelete);
    dialog->ShowModal();
  }
  stepOnIfEmptied();
  SetFileButtons();
}

void frmPic::cmdName_Click() {
  if (!slot(picIndex)->Tag.isEmpty()) {
    hideNameWindow();
    frmPicName* dialog = forms::frmPicName().get();
    dialog->setLeft(workLeft);
    dialog->setTop(workTop);
    dialog->cmdReName->show();
    dialog->cmdClose->show();
    dialog->Text1->setPlainText(slot(picIndex)->Tag);
    dialog->ShowModal();
  }
  stepOnIfEmptied();
}

bool frmPic::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress && qobject_cast<QPushButton*>(watched)) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Left || k->key() == Qt::Key_Right) {
      keyPressEvent(k);
      return true;
    }
  }
  return Form::eventFilter(watched, e);
}

void frmPic::keyPressEvent(QKeyEvent* e) {
  QPushButton* button = nullptr;
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_PageUp: button = cmdPrev; break;
    case Qt::Key_Right:
    case Qt::Key_PageDown: button = cmdNext; break;
    case Qt::Key_Delete: button = cmdDelete; break;
    case Qt::Key_F2: button = cmdName; break;
    default:
      if (e->matches(QKeySequence::Copy)) button = cmdClpBd;
      break;
  }
  if (button) {
    if (button->isEnabled()) button->click();
    return;
  }
  Form::keyPressEvent(e);
}

void frmPic::cmdPrev_Click() { step(-1); }
void frmPic::cmdNext_Click() { step(+1); }

// Walks to the next slot with a path in the given direction; slot 0 and slot 69 end the walk
// whether or not they hold one (a walk started at either end stays within the page).
void frmPic::step(int direction) {
  slot(picIndex)->setBorder(true);
  if (frmPicName* n = forms::frmPicName().get(); n->isVisible()) n->Hide();
  picIndex = walkFrom(static_cast<int>(picIndex), direction);
  ShowCurrent();
}

int frmPic::walkFrom(int i, int direction) {
  do {
    i += direction;
  } while (i > 0 && i < 69 && slot(i)->Tag.isEmpty());
  return std::clamp(i, 0, 69);
}

int frmPic::stepTarget(int direction) const {
  QPushButton* button = direction < 0 ? cmdPrev : cmdNext;
  if (!button->isEnabled()) return -1;
  const int i = walkFrom(static_cast<int>(picIndex), direction);
  return i != static_cast<int>(picIndex) && !slot(i)->Tag.isEmpty() ? i : -1;
}

void frmPic::prepareNeighbours() {
  std::vector<decoding::PreparedCache::Run> steps;
  for (const int direction : {+1, -1})
    if (const int i = stepTarget(direction); i >= 0) steps.push_back({i, {slot(i)->File}});
  prepared_.prepare(std::move(steps), QSize(), decoding::PreparedCache::Kind::FullPictures);
}

void frmPic::hideEvent(QHideEvent* e) {
  Form::hideEvent(e);
  prepared_.clear();
  // A full-size photograph is tens of megabytes: held only while it shows (a minimise is no hide).
  if (!e->spontaneous()) Picture1->releasePicture();
}

void frmPic::ShowCurrent() {
  // The picture leaves the view and the slot loses its frame while the next one is placed.
  BusyCursor();
  scrollable = 0;
  Picture1->hide();
  ImageBox* current = slot(picIndex);
  current->setBorder(false);
  setWindowState(Qt::WindowNoState);
  resetPlacement();
  const QString tag = current->Tag;
  const QString file = current->File;
  placePicture(tag, file);
  layOutAroundPicture();
  // The buttons and the position label for this slot.
  SetNavButtons();
  Label1->setText(QStringLiteral("%1 of %2").arg(static_cast<int>(picIndex) + 1).arg(qint64(pageShown)));
  SetFileButtons();
  // The picture is shown only while the slot has a path (an empty slot has hidden the viewer).
  if (cmdName->isEnabled()) {
    repaint();
    Picture1->Tag = tag;
    Picture1->File = file;
    for (QScrollBar* bar : {HScroll1, VScroll1}) {
      bar->hide();
      bar->setEnabled(false);
    }
    Picture1->show();
    Picture1->setFocus();
    prepareNeighbours();
  }
  NormalCursor();
}

void frmPic::resetPlacement() {
  // The frame and the picture back at the top left, under the button row, without scroll bars.
  twips::setTop(Frame1, twips::height(cmdClose));
  twips::setLeft(Frame1, twips::left(cmdClose));
  twips::setTop(Picture1, twips::top(Frame1));
  twips::setLeft(Picture1, twips::left(cmdClose));
  for (QScrollBar* bar : {HScroll1, VScroll1}) {
    bar->hide();
    bar->setEnabled(false);
  }
}

void frmPic::placePicture(const QString& tag, const QString& file) {
  // The picture at its natural size in twips. A file that can no longer be read shows
  // the placeholder instead, at the placeholder's own size.
  Picture pic;
  try {
    std::optional<decoding::Decoded> ready = prepared_.take(static_cast<int>(picIndex), file);
    pic = ready ? std::move(ready->picture) : pictures::load(file);
  } catch (const PictureError&) {
    pic = pictures::placeholder();
  }
  Picture1->setPicture(pic.image, double(pic.Width) * 1440 / 2540, double(pic.Height) * 1440 / 2540);
  Picture1->setToolTip(QString());
  // The title says which file this is.
  setCaption(QStringLiteral("DaxRen - ") + fs::displayName(tag));
}

void frmPic::layOutAroundPicture() {
  // The layout's arithmetic, on the sizes as the controls read them back.
  viewer::LayoutInput in;
  in.picWidth = twips::width(Picture1);
  in.picHeight = twips::height(Picture1);
  in.closeLeft = twips::left(cmdClose);
  in.closeTop = twips::top(cmdClose);
  in.closeHeight = twips::height(cmdClose);
  for (QPushButton* b : {cmdClose, cmdPrev, cmdNext, cmdName, cmdClpBd, cmdCopy, cmdMove, cmdDelete})
    in.buttonWidths += twips::width(b);
  in.titleHeight = titleHeight;
  in.workWidth = workWidth;
  in.workHeight = workHeight;
  in.borderWidth = double(Width()) - ScaleWidth();
  const twips::Quantize q{twips::perPixelX(), twips::perPixelY()};
  viewer::Layout l = viewer::layOut(in, q);
  // Every desktop keeps a window on the screen; a picture larger than the work area is dragged
  // within a frame cut to the client area that remains.
  viewer::holdToWorkArea(l, in, q);
  rowWidth = l.rowWidth;
  twips::move(Frame1, l.frame.left, l.frame.top, l.frame.width, l.frame.height);
  setHeight(l.windowHeight);
  setWidth(l.windowWidth);
  twips::move(Label1, l.label.left, l.label.top, l.label.width, l.label.height);
  vOverflow = l.vOverflow;
  hOverflow = l.hOverflow;
  if (l.hScrollLaid) twips::move(HScroll1, l.hScroll.left, l.hScroll.top, l.hScroll.width, l.hScroll.height);
  if (l.vScrollLaid) {
    twips::setWidth(HScroll1, l.hScroll.width);
    twips::move(VScroll1, l.vScroll.left, l.vScroll.top, l.vScroll.width, l.vScroll.height);
  }
  if (l.hTravel) {
    HScroll1->show();
    HScroll1->setEnabled(true);
  }
  if (l.vTravel) {
    VScroll1->show();
    VScroll1->setEnabled(true);
  }
  if (l.scrollable) Picture1->setToolTip(QStringLiteral("Click to move"));
  scrollable = l.scrollable;
}

void frmPic::SetNavButtons() {
  if (picIndex <= 0) {
    cmdPrev->setEnabled(false);
    cmdNext->setEnabled(true);
  } else {
    cmdPrev->setEnabled(true);
    cmdNext->setEnabled(picIndex < pageShown - 1);
  }
}

void frmPic::SetFileButtons() {
  const bool hasPath = !slot(picIndex)->Tag.isEmpty();
  for (QPushButton* b : {cmdName, cmdClpBd, cmdCopy, cmdMove, cmdDelete}) b->setEnabled(hasPath);
  if (!hasPath) Hide();
}

void frmPic::Picture1_MouseDown(double x, double y) {
  if (drag.press(x, y, scrollable == 1, twips::left(Picture1), twips::top(Picture1)))
    Picture1->setCursor(Qt::SizeAllCursor);
}

void frmPic::Picture1_MouseMove(double x, double y) {
  const auto to =
      drag.move(x, y, twips::width(Picture1), twips::height(Picture1), twips::width(Frame1), twips::height(Frame1));
  if (to) Picture1->move(twips::toPixelsX(to->left), twips::toPixelsY(to->top));
}

void frmPic::Picture1_MouseUp() {
  drag.end();
  Picture1->unsetCursor();
}

}  // namespace daxren
