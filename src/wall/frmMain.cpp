#include "wall/frmMain.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "app/Module1.h"
#include "app/platform/messagebox.h"
#include "app/platform/numbers.h"
#include "app/platform/runtime.h"
#include "app/platform/screen.h"
#include "app/platform/twips.h"
#include "wall/ImageBox.h"
#include "wall/layout.h"

namespace daxren {

using namespace Module1;

namespace {
QFont face(const char* family, double points) {
  QFont f(QString::fromLatin1(family));
  f.setPointSizeF(points);
  return f;
}
void setPoints(QWidget* w, double points) {
  QFont f = w->font();
  f.setPointSizeF(points);
  w->setFont(f);
}
void place(QWidget* w, const wall::Box& b) { twips::move(w, b.left, b.top, b.width, b.height); }
}  // namespace

frmMain::frmMain() {
  setCaption(QStringLiteral("DaxRen - by Tolvane"));
  setFont(face("MS Serif", 8.25));

  cmdLoad = new QPushButton(QStringLiteral("-o-o-"), this);
  cmdLoad->setToolTip(QStringLiteral("Search for pics"));
  chkAR = new QCheckBox(QStringLiteral("AR"), this);
  chkAR->setToolTip(QStringLiteral("Maintain aspect ratio"));
  chkAR->setFont(face("Arial", 8.25));
  chkAR->setChecked(true);
  chkTN = new QCheckBox(QStringLiteral("TN"), this);
  chkTN->setFont(face("Arial", 8.25));
  cmdPrev = new QPushButton(QStringLiteral("<"), this);
  cmdPrev->setToolTip(QStringLiteral("Display prev set of pics"));
  slidePage = new QSlider(Qt::Horizontal, this);
  slidePage->setTickPosition(QSlider::TicksBelow);
  cmdNext = new QPushButton(QStringLiteral(">"), this);
  cmdNext->setToolTip(QStringLiteral("Display next set of pics"));
  Label1 = new QLabel(this);
  Label1->setFont(face("Arial", 8.25));
  cmdLR = new QPushButton(QStringLiteral(".  :"), this);
  cmdLR->setToolTip(QStringLiteral("Move to lower right corner"));
  for (QPushButton* b : {cmdLoad, cmdPrev, cmdNext, cmdLR}) {
    b->setFont(face("MS Serif", 8.25));
    b->setAutoDefault(false);
  }
  for (int i = 0; i < 70; ++i) {
    Image1[i] = new ImageBox(i, this);
    connect(Image1[i], &ImageBox::clicked, this, &frmMain::Image1_Click);
  }

  connect(cmdLR, &QPushButton::clicked, this, &frmMain::cmdLR_Click);
  connect(chkAR, &QCheckBox::clicked, this, &frmMain::chkAR_Click);
}

void frmMain::onLoad() {
  // 1. The work area, once for the run.
  std::optional<WorkArea> wa = queryWorkArea();
  if (!wa) {
    MsgBox(QStringLiteral("Call to SystemParametersInfo failed!"));
    wa = WorkArea{};
  }
  // 2. In twips, from the screen's factors.
  const double tx = twips::perPixelX(), ty = twips::perPixelY();
  workLeft = tx * wa->left;
  workWidth = tx * (wa->right - wa->left);
  workTop = ty * wa->top;
  workHeight = toInt16(ty * (wa->bottom - wa->top));  // held to 16 bits on a very tall screen
  // 4.
  BusyCursor();
  Hide();
  // 5. 70 % of the work area, centred in a box of its size at the screen's corner.
  setLeft(static_cast<float>(workWidth / 2 - (0.7 * workWidth) / 2));
  setWidth(static_cast<float>(0.7 * workWidth));
  setTop(static_cast<float>(double(workHeight) / 2 - (double(workHeight) * 0.7) / 2));
  setHeight(static_cast<float>(double(workHeight) * 0.7));
  // 6.
  setWindowState(Qt::WindowNoState);
  // 7.
  chkAR->setChecked(true);
  chkTN->setChecked(true);
  // 9.
  for (picIndex = 0; picIndex <= 69; ++picIndex) {
    Image1[static_cast<int>(picIndex)]->setBorder(true);
    Image1[static_cast<int>(picIndex)]->setStretch(true);
  }
  // 10.
  picIndex = 0;
  picCount = 0;
  // 11.
  FormResize();
  // 13.
  NormalCursor();
}

void frmMain::onUnload() { Runtime::instance().endProgram(); }

void frmMain::onResize() {
  if (windowState() & Qt::WindowMinimized) return;
  BusyCursor();
  FormResize();
  NormalCursor();
}

void frmMain::FormResize() {
  // The window is not drawn while it is laid out. Suspending its painting stands in for
  // hiding it: unmapping a window in the middle of the user's resize drag would end the drag.
  setUpdatesEnabled(false);
  // 2. The minimum outer size.
  if (Height() < wall::kMinOuter) setHeight(wall::kMinOuter);
  if (Width() < wall::kMinOuter) setWidth(wall::kMinOuter);
  // 3.-4.
  sizeSum = double(Width()) + double(Height());
  const wall::FontTier tier = wall::fontTier(sizeSum);
  setPoints(this, tier.window);
  setPoints(cmdLoad, tier.cmdLoad);
  setPoints(cmdPrev, tier.prevNext);
  setPoints(cmdNext, tier.prevNext);
  setPoints(chkAR, tier.checks);
  setPoints(chkTN, tier.checks);
  if (tier.label1) setPoints(Label1, *tier.label1);
  setPoints(cmdLR, tier.cmdLR);
  // 5. The toolbar, each step using the sizes read back from the control before it.
  const wall::Toolbar t = wall::layoutToolbar(ScaleWidth(), ScaleHeight(), {twips::perPixelX(), twips::perPixelY()});
  place(cmdLoad, t.cmdLoad);
  place(chkAR, t.chkAR);
  place(chkTN, t.chkTN);
  place(cmdPrev, t.cmdPrev);
  place(slidePage, t.slidePage);
  slidePageSet();
  place(cmdNext, t.cmdNext);
  place(cmdLR, t.cmdLR);
  twips::move(Label1, t.Label1.left, 0, t.label1Width, t.Label1.height);
  const float H = twips::height(cmdLoad);
  // 6. The cells.
  const wall::Cells cells = wall::layoutCells(ScaleWidth(), ScaleHeight(), H);
  cellWidth = cells.cellWidth;
  cellHeight = cells.cellHeight;
  cellRatio = cells.cellRatio;
  // 7. First pass: every slot disabled and hidden.
  for (int row = 0; row <= 6; ++row)
    for (int col = 0; col <= 9; ++col) {
      picIndex = col + 10 * row;
      Image1[static_cast<int>(picIndex)]->setEnabled(false);
      Image1[static_cast<int>(picIndex)]->hide();
    }
  // 8. Second pass: placed in their cells and sized.
  for (int row = 0; row <= 6; ++row)
    for (int col = 0; col <= 9; ++col) {
      picIndex = col + 10 * row;
      ImageBox* slot = Image1[static_cast<int>(picIndex)];
      twips::setLeft(slot, col * double(cellWidth));
      twips::setTop(slot, row * double(cellHeight) + (H + 20));
      ImgResize();
    }
  // 9.
  ApplyPageButtonRule();
  // 10.
  setUpdatesEnabled(true);
  if (!isVisible()) show();
  update();
}

void frmMain::slidePageSet() {
  slidePage->setMinimum(1);
  slidePage->setSingleStep(1);
  slidePage->setPageStep(1);
  const wall::SliderSetup s = wall::slidePageSetup(picCount, listPos, pageCount);
  pageCount = s.pageCount;
  slidePage->setMaximum(s.maximum);
  slidePage->setToolTip(wall::slideToolTip(slidePage->value(), slidePage->maximum()));
  pageNumber = s.pageNumber;
  slidePage->setValue(pageNumber);
}

void frmMain::ImgResize() {
  const int i = static_cast<int>(picIndex);
  ImageBox* slot = Image1[i];
  wall::SlotInput in;
  in.picCount = picCount;
  in.aspect = chkAR->isChecked();
  in.picWidth = picWidth[i];
  in.picHeight = picHeight[i];
  in.picRatio = picRatio[i];
  in.cellWidth = cellWidth;
  in.cellHeight = cellHeight;
  in.cellRatio = cellRatio;
  in.tagEmpty = slot->Tag.isEmpty();
  const wall::SlotSize s = wall::imgResize(in);
  twips::setWidth(slot, s.width);
  twips::setHeight(slot, s.height);
  if (s.enableAndShow) {
    slot->setEnabled(true);
    slot->show();
  }
}

void frmMain::chkAR_Click() {
  BusyCursor();
  for (picIndex = 0; picIndex <= 69; ++picIndex) ImgResize();
  NormalCursor();
}

// A thumbnail click makes its slot the current one (the viewer opens on it).
void frmMain::Image1_Click(int index) { picIndex = index; }

void frmMain::cmdLR_Click() {
  setWindowState(Qt::WindowNoState);
  Hide();
  setWidth(static_cast<float>(0.4 * workWidth));
  setHeight(static_cast<float>(double(workHeight) * 0.4));
  // Read back: the minimum-size rule may have raised them, and the window still ends flush.
  setLeft(static_cast<float>(workWidth - Width()));
  setTop(static_cast<float>(double(workHeight) - Height()));
  Show();
}

}  // namespace daxren
