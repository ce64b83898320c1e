#include "wall/frmMain.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "app/forms.h"
#include "decoding/PageDecoder.h"
#include "desktop/numbers.h"
#include "desktop/screen.h"
#include "dialogs/frmPicName.h"
#include "files/filesystem.h"
#include "layout/walllayout.h"
#include "pictures/picture.h"
#include "runtime/fittingcheck.h"
#include "runtime/messagebox.h"
#include "runtime/runtime.h"
#include "runtime/twipsgeometry.h"
#include "search/frmScan.h"
#include "state/Module1.h"
#include "viewer/frmPic.h"
#include "wall/ImageBox.h"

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

// On the application rather than on a list of controls: the focus may be on any of them (a slot
// or the label too), and a control added later is covered as well.
class frmMain::WallKeys : public QObject {
 public:
  explicit WallKeys(frmMain* main) : QObject(main), main_(main) {}
  bool eventFilter(QObject* watched, QEvent* e) override {
    return e->type() == QEvent::KeyPress && main_->wallKey(watched, static_cast<QKeyEvent*>(e));
  }

 private:
  frmMain* main_;
};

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
  // In the lower-right window of a small screen the boxes are narrower than "AR" and "TN" need.
  keepLabelWhole(chkAR);
  keepLabelWhole(chkTN);
  cmdPrev = new QPushButton(QStringLiteral("<"), this);
  cmdPrev->setToolTip(QStringLiteral("Display prev set of pics"));
  slidePage = new QSlider(Qt::Horizontal, this);
  slidePage->setTickPosition(QSlider::TicksBelow);
  // A drag reports its page when the slider is let go, not every page passed on the way.
  slidePage->setTracking(false);
  slidePage->setAccessibleName(QStringLiteral("Page"));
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

  wallKeys_ = new WallKeys(this);
  QCoreApplication::instance()->installEventFilter(wallKeys_);
  connect(cmdLR, &QPushButton::clicked, this, &frmMain::cmdLR_Click);
  connect(cmdLoad, &QPushButton::clicked, this, &frmMain::cmdLoad_Click);
  connect(cmdPrev, &QPushButton::clicked, this, &frmMain::cmdPrev_Click);
  connect(cmdNext, &QPushButton::clicked, this, &frmMain::cmdNext_Click);
  connect(slidePage, &QSlider::valueChanged, this, &frmMain::slidePage_Change);
  connect(chkAR, &QCheckBox::clicked, this, &frmMain::chkAR_Click);
  // Qt copies the generation and the slot into its own event, so nothing the worker made is read
  // on this thread: a functor built on the worker would be, and ThreadSanitizer cannot see the
  // ordering Qt's event queue gives it.
  connect(this, &frmMain::exactReady, this, &frmMain::exactArrived, Qt::QueuedConnection);
  Module1::setPageControls(this);
}

frmMain::~frmMain() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(wallKeys_);
  if (Module1::pageControls() == this) Module1::setPageControls(nullptr);
}

void frmMain::setPrevEnabled(bool on) { cmdPrev->setEnabled(on); }
void frmMain::setNextEnabled(bool on) { cmdNext->setEnabled(on); }
void frmMain::setAspectBoxEnabled(bool on) { chkAR->setEnabled(on); }

void frmMain::onLoad() {
  if (!measureWorkArea()) {
    MsgBox(QStringLiteral("Call to SystemParametersInfo failed!"));
    workLeft = workTop = workWidth = 0;
    workHeight = 0;
  }
  // Later placements follow the main window: to another monitor, and to panels that come or go.
  connect(&DesktopWatch::instance(), &DesktopWatch::changed, this, [this] { measureWorkArea(); });
  // The viewer's title bar and borders; this loads the viewer, hidden, for the run.
  measureTitleHeight();
  // Out of sight while it is placed and laid out.
  BusyCursor();
  Hide();
  // 70 % of the work area, centred in it.
  setLeft(static_cast<float>(workLeft + workWidth / 2 - (0.7 * workWidth) / 2));
  setWidth(static_cast<float>(0.7 * workWidth));
  setTop(static_cast<float>(workTop + double(workHeight) / 2 - (double(workHeight) * 0.7) / 2));
  setHeight(static_cast<float>(double(workHeight) * 0.7));
  setWindowState(Qt::WindowNoState);
  // Aspect ratio kept and thumbnails on, as a first run starts.
  chkAR->setChecked(true);
  chkTN->setChecked(true);
  // The name window, loaded hidden; this caption stays until the user closes it.
  forms::frmPicName()->setCaption(QStringLiteral("DaxRen - Displaying ..."));
  // Every slot bordered and stretching its picture to its own size.
  for (picIndex = 0; picIndex <= 69; ++picIndex) {
    Image1[static_cast<int>(picIndex)]->setBorder(true);
    Image1[static_cast<int>(picIndex)]->setStretch(true);
  }
  // An empty list, laid out and shown as the first, empty page.
  picIndex = 0;
  picCount = 0;
  FormResize();
  DisplayPics();
  NormalCursor();
}

void frmMain::onUnload() { Runtime::instance().endProgram(); }

void frmMain::onResize() {
  if (windowState() & Qt::WindowMinimized) return;
  hideViewer();
  BusyCursor();
  FormResize();
  NormalCursor();
}

void frmMain::FormResize() {
  // The window is not drawn while it is laid out. Suspending its painting stands in for
  // hiding it: unmapping a window in the middle of the user's resize drag would end the drag.
  setUpdatesEnabled(false);
  // The minimum outer size.
  if (Height() < wall::kMinOuter) setHeight(wall::kMinOuter);
  if (Width() < wall::kMinOuter) setWidth(wall::kMinOuter);
  // The fonts grow with the window: one tier for the sum of its width and height.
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
  // The toolbar, each step using the sizes read back from the control before it.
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
  // The cells.
  const wall::Cells cells = wall::layoutCells(ScaleWidth(), ScaleHeight(), H);
  cellWidth = cells.cellWidth;
  cellHeight = cells.cellHeight;
  cellRatio = cells.cellRatio;
  // First pass: every slot disabled and hidden.
  for (int row = 0; row <= 6; ++row)
    for (int col = 0; col <= 9; ++col) {
      picIndex = col + 10 * row;
      Image1[static_cast<int>(picIndex)]->setEnabled(false);
      Image1[static_cast<int>(picIndex)]->hide();
    }
  // Second pass: placed in their cells and sized.
  for (int row = 0; row <= 6; ++row)
    for (int col = 0; col <= 9; ++col) {
      picIndex = col + 10 * row;
      ImageBox* slot = Image1[static_cast<int>(picIndex)];
      twips::setLeft(slot, col * double(cellWidth));
      twips::setTop(slot, row * double(cellHeight) + (H + 20));
      ImgResize();
    }
  ApplyPageButtonRule();
  // Drawn again, whole, once it is laid out.
  setUpdatesEnabled(true);
  if (!isVisible()) show();
  update();
  // The slots changed size: what was pending starts again for the slots still waiting.
  if (exactLeft_ > 0) startExact();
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

void frmMain::onActivate() {
  frmPic* viewer = forms::frmPic().get();
  if (viewer->isVisible() && chkTN->isChecked()) {
    viewer->Hide();
    chkAR->setFocus();
  }
}

void frmMain::keyPressEvent(QKeyEvent* e) {
  int step = 0;
  switch (e->key()) {
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Right: step = 1; break;
    case Qt::Key_Up: step = -10; break;
    case Qt::Key_Down: step = 10; break;
    // The page keys act through the page buttons and the slider, as those allow.
    case Qt::Key_PageUp:
      if (cmdPrev->isVisible() && cmdPrev->isEnabled()) cmdPrev->click();
      return;
    case Qt::Key_PageDown:
      if (cmdNext->isVisible() && cmdNext->isEnabled()) cmdNext->click();
      return;
    case Qt::Key_Home: goToPage(1); return;
    case Qt::Key_End:  // the slider's last place stands for no page
      goToPage(std::min(static_cast<int>(pageCount), slidePage->maximum() - 1));
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (keySlot_ >= 0 && Image1[keySlot_]->isVisible() && Image1[keySlot_]->isEnabled()) {
        Image1_Click(keySlot_);
        return;
      }
      break;
    default: break;
  }
  if (!step) {
    Form::keyPressEvent(e);
    return;
  }
  // From the framed slot to the next shown one that way; the first key frames the first one.
  int to = keySlot_;
  if (to < 0 || !Image1[to]->isVisible()) {
    to = -1;
    for (int i = 0; i < 70 && to < 0; ++i)
      if (Image1[i]->isVisible()) to = i;
  } else {
    for (int i = to + step; i >= 0 && i < 70; i += step)
      if (Image1[i]->isVisible()) {
        to = i;
        break;
      }
  }
  if (to < 0) return;
  if (keySlot_ >= 0) Image1[keySlot_]->setKeyFocus(false);
  keySlot_ = to;
  Image1[keySlot_]->setKeyFocus(true);
}

bool frmMain::wallKey(QObject* watched, QKeyEvent* k) {
  // The window's own keys come to keyPressEvent as they are.
  if (watched == this || !watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this) return false;
  const bool arrow =
      k->key() == Qt::Key_Left || k->key() == Qt::Key_Right || k->key() == Qt::Key_Up || k->key() == Qt::Key_Down;
  const bool enter = (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && keySlot_ >= 0;
  // A focused slider would take the page keys the other way round, and End to its no-page place.
  const bool page =
      k->key() == Qt::Key_PageUp || k->key() == Qt::Key_PageDown || k->key() == Qt::Key_Home || k->key() == Qt::Key_End;
  if ((arrow && watched != slidePage) || enter || page) {
    keyPressEvent(k);
    return true;
  }
  return false;
}

void frmMain::goToPage(int page) {
  if (!slidePage->isVisible() || !slidePage->isEnabled() || page < 1 || slidePage->value() == page) return;
  hideViewer();
  BusyCursor();
  slidePage->setValue(page);
  NormalCursor();
}

QScreen* frmMain::monitor() const {
  if (isVisible()) {
    if (QScreen* s = QGuiApplication::screenAt(frameGeometry().center())) return s;
    if (QScreen* s = screen()) return s;
  }
  return QGuiApplication::primaryScreen();
}

bool frmMain::measureWorkArea() {
  QScreen* on = monitor();
  const std::optional<WorkArea> wa = queryWorkArea(on);
  if (!wa) return false;
  // The viewer's frame is drawn in the desktop's pixels: on a monitor of another scale it is
  // another number of the program's.
  const double ratio = on ? on->devicePixelRatio() : 1.0;
  if (titleHeight != 0 && measuredRatio_ > 0 && ratio != measuredRatio_)
    titleHeight =
        toInt16(std::nearbyint(titleHeight * measuredRatio_ / ratio / twips::perPixelY()) * twips::perPixelY());
  measuredOn_ = on;
  measuredRatio_ = ratio;
  // In twips, from the screen's factors.
  const double tx = twips::perPixelX(), ty = twips::perPixelY();
  workLeft = tx * wa->left;
  workWidth = tx * (wa->right - wa->left);
  workTop = ty * wa->top;
  workHeight = toInt16(ty * (wa->bottom - wa->top));  // held to 16 bits on a very tall screen
  return true;
}

void frmMain::moveEvent(QMoveEvent* e) {
  Form::moveEvent(e);
  followMonitor();
}

void frmMain::showEvent(QShowEvent* e) {
  Form::showEvent(e);
  if (windowHandle() && !followingScreen_) {
    followingScreen_ = true;
    connect(windowHandle(), &QWindow::screenChanged, this, &frmMain::followMonitor);
  }
  followMonitor();
}

// Once the window stands on another monitor, later placements go to that monitor's work area.
// Asked once the window system's reports of a move or a showing have settled: a window shown
// again is reported at the screen's corner first, which is no move to that monitor.
void frmMain::followMonitor() {
  if (!followTimer_) {
    followTimer_ = new QTimer(this);
    followTimer_->setSingleShot(true);
    connect(followTimer_, &QTimer::timeout, this, [this] {
      if (isVisible() && monitor() != measuredOn_) measureWorkArea();
    });
  }
  followTimer_->start(kMonitorSettleMs);
}

void frmMain::hideViewer() {
  if (frmPic* viewer = forms::frmPic().get(); viewer->isVisible()) viewer->Hide();
}

// The viewer's outer height less its client height. Measured at start-up; a window system
// that frames a window only at its first showing (X) knows no frame then, so the viewer asks
// again for a 0 once a titled window of ours has been framed.
void frmMain::measureTitleHeight() {
  frmPic* viewer = forms::frmPic().get();
  titleHeight = toInt16(double(viewer->Height()) - viewer->ScaleHeight());
}

void frmMain::Image1_Click(int index) {
  hideViewer();
  picIndex = index;
  if (Image1[index]->Tag.isEmpty()) return;
  frmPic* viewer = forms::frmPic().get();
  viewer->setLeft(workLeft);
  viewer->setTop(workTop);
  viewer->ShowModal();
}

void frmMain::cmdLR_Click() {
  setWindowState(Qt::WindowNoState);
  Hide();
  setWidth(static_cast<float>(0.4 * workWidth));
  setHeight(static_cast<float>(double(workHeight) * 0.4));
  // Read back: the minimum-size rule may have raised them, and the window still ends flush.
  setLeft(static_cast<float>(workLeft + workWidth - Width()));
  setTop(static_cast<float>(workTop + double(workHeight) - Height()));
  Show();
}

namespace {
// A failure in the steps after the fill pass is reported, and the load goes on with the next step.
template <class F>
void afterFill(F&& step) {
  try {
    step();
  } catch (const std::exception&) {
    MsgBox(QStringLiteral("Unknown error in Picture Load. "), MsgIcon::Exclamation);
    BusyCursor();
    NormalCursor();
  }
}
}  // namespace

void frmMain::DisplayPics() {
  // Pictures still coming for the page that goes are no longer wanted; those it has are kept.
  cancelExact();
  cacheWriter_.writeInBackground();
  quick_.fill(false);
  BusyCursor();
  pageFirst = static_cast<std::int16_t>(listPos + 1);
  showLoadProgress();
  clearSlots();
  pageShown = 0;
  picIndex = 0;
  std::unique_ptr<decoding::PageDecoder> decoder = decodePage();
  for (picIndex = 0; picIndex <= 69; ++picIndex) fillSlot(static_cast<int>(picIndex), *decoder);
  // The exact pictures for the quick ones, while the steps below and the user go on.
  startExact();
  finishPage();
  if (exactLeft_ == 0) pageExact();
  NormalCursor();
}

void frmMain::pageExact() {
  cacheWriter_.writeInBackground();
  prepareNeighbours();
}

void frmMain::prepareNeighbours() {
  if (!preparingAhead_ || picCount <= 0 || pageFirst < 1) {
    neighbours_.clear();
    return;
  }
  std::vector<decoding::PreparedCache::Run> pages;
  for (const int first : {pageFirst + 70, pageFirst - 70}) {
    if (first < 1 || first > picCount) continue;
    decoding::PreparedCache::Run p;
    p.firstKey = first;
    p.paths.resize(70);
    for (int k = 0; k < 70 && first + k <= picCount; ++k) p.paths[k] = picFile[first + k];
    pages.push_back(std::move(p));
  }
  neighbours_.prepare(std::move(pages), thumbnailBox());
}

void frmMain::showLoadProgress() {
  // The name window shows the progress, over the wall.
  if (picCount <= 0) return;
  frmPicName* progress = forms::frmPicName().get();
  progress->setLeft(Left());
  progress->setTop(Top());
  // The keys typed during the load stay with the wall, which acts on them once it has ended.
  progress->ShowWithoutFocus();
  // Drawn now, so that each path shows as it loads although the load does not yield.
  Runtime::instance().waitUntilDrawn(progress);
}

void frmMain::clearSlots() {
  for (picIndex = 0; picIndex <= 69; ++picIndex) {
    ImageBox* slot = Image1[static_cast<int>(picIndex)];
    slot->setEnabled(false);
    slot->hide();
    slot->setPicture(QImage());
    slot->clearTag();
  }
}

std::unique_ptr<decoding::PageDecoder> frmMain::decodePage() {
  // The page's files are decoded ahead on the worker threads, each once, scaled to the
  // largest cell this work area can give (a later maximise stays sharp); the fill pass takes
  // them in slot order and does every step itself.
  std::vector<QString> paths(70);
  decoding::PageDecoder::Options quick;
  // Thumbnails prepared while the user looked at the page before are taken as they are; what
  // is still being prepared is dropped, as the page load goes first.
  quick.atHand.resize(70);
  const QSize box = thumbnailBox();
  for (int k = 0; k < 70; ++k) {
    const int entry = listPos + 1 + k;
    if (entry > picCount) continue;
    paths[k] = picFile[entry];
    quick.atHand[k] = neighbours_.take(entry, paths[k], box);
  }
  neighbours_.clear();
  // A JPEG may show first as its camera's preview or its first scans when that covers the
  // slot's long side in device pixels; its exact picture follows in the background.
  quick.quickLongSide =
      int(std::ceil(std::max(twips::toPixelsX(cellWidth), twips::toPixelsY(cellHeight)) * devicePixelRatioF()));
  quick.identify = true;  // for the shared cache, which stores only what an unchanged file gave
  return std::make_unique<decoding::PageDecoder>(std::move(paths), box, std::move(quick));
}

void frmMain::fillSlot(int i, decoding::PageDecoder& decoder) {
  ImageBox* slot = Image1[i];
  listPos = static_cast<std::int16_t>(listPos + 1);
  if (listPos > picCount) {
    // Past the end of the list.
    listPos = toInt16(picCount);
    slot->setEnabled(false);
    slot->clearTag();
    if (picCount > 0) {
      slot->hide();
    } else {  // the empty list: an empty bordered box at the full cell size
      ImgResize();
      slot->setPicture(QImage());
      slot->show();
    }
    return;
  }
  pageShown = pageShown + 1;
  const QString path = picList[listPos];
  if (path.isEmpty()) {  // an entry taken off the list keeps its place, hidden
    slot->setEnabled(false);
    slot->hide();
    slot->clearTag();
    return;
  }
  Label1->setText(QString::number(listPos));
  Label1->repaint();
  frmPicName* progress = forms::frmPicName().get();
  progress->Text1->setPlainText(path);
  progress->cmdReName->hide();
  progress->cmdClose->hide();
  progress->Text1->repaint();
  slot->Tag = path;
  slot->File = picFile[listPos];
  slot->setToolTip(fs::displayName(path) + QStringLiteral("  (click to view)"));
  // From here on a failure puts the placeholder in the slot and takes its tag.
  Picture working;
  try {
    decoding::Decoded d = decoder.take(i);
    if (!d.ok) {
      cacheWriter_.note(i, slot->File, d);
      throw PictureError(d.failure, d.error);
    }
    cacheWriter_.note(i, slot->File, d);
    working = std::move(d.picture);
    quick_[i] = !working.exact;
    // With thumbnails on, a height of 0 fails the ratio's division.
    if (chkTN->isChecked() && working.Height == 0)
      throw PictureError(Failure::NotAPicture, QStringLiteral("Picture has no height"));
  } catch (const std::exception&) {
    quick_[i] = false;
    working = pictures::placeholder();
    slot->clearTag();
    slot->setToolTip(fs::displayName(path));
  }
  // The failure's placeholder, or the picture, is what the slot shows.
  if (chkTN->isChecked()) showInSlot(i, working);
}

void frmMain::finishPage() {
  // Each step after the fill pass runs even when the one before it failed.
  afterFill([] { forms::frmPicName()->Hide(); });
  // May load the page once more, nested, through the slider's change handler.
  afterFill([this] { slidePageSet(); });
  afterFill([this] {
    if (picCount > 0)
      Label1->setText(QStringLiteral("%1 to %2 of %3").arg(pageFirst).arg(listPos).arg(qint64(picCount)));
    else
      Label1->setText(QStringLiteral(" "));
    Label1->repaint();
  });
  afterFill([] { ApplyPageButtonRule(); });
  // Thumbnails off: the viewer opens on the page's first slot; the load waits for it.
  afterFill([this] {
    if (!chkTN->isChecked()) {
      picIndex = 0;
      forms::frmPic()->ShowModal();
    }
  });
}

void frmMain::ClearSlot() {
  const int i = static_cast<int>(picIndex);
  if (i < 0 || i > 69) throw std::out_of_range("no current slot");
  const int entry = pageFirst + i;
  if (entry >= 1 && entry < int(picList.size())) {
    picList[entry].clear();
    picFile[entry].clear();
  }
  ImageBox* slot = Image1[i];
  slot->setPicture(QImage());
  slot->clearTag();
  slot->setEnabled(false);
  slot->hide();
  slot->setBorder(true);
  quick_[i] = false;
  cacheWriter_.forget(i);
}

QSize frmMain::thumbnailBox() const {
  const QSize box = decoding::thumbnailBox(workWidth, workHeight, twips::perPixelX(), twips::perPixelY());
  const QSize logical = box.expandedTo(QSize(twips::toPixelsX(cellWidth), twips::toPixelsY(cellHeight)));
  // In device pixels, so that a high-density screen shows as sharp a thumbnail as any other.
  const double ratio = devicePixelRatioF();
  return QSize(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio)))
      .expandedTo(QSize(1, 1));
}

void frmMain::cancelExact() {
  exact_.reset();
  ++exactGeneration_;
  exactLeft_ = 0;
  for (QString& p : exactPaths_) p.clear();
}

void frmMain::startExact() {
  cancelExact();
  std::vector<QString> paths(70);
  for (int i = 0; i < 70; ++i)
    if (quick_[i] && !Image1[i]->Tag.isEmpty()) {
      paths[i] = exactPaths_[i] = Image1[i]->File;
      ++exactLeft_;
    }
  if (exactLeft_ == 0) return;
  decoding::PageDecoder::Options background;
  background.background = true;
  background.identify = true;
  const unsigned long long generation = exactGeneration_;
  background.ready = [this, generation](int i) { emit exactReady(generation, i, QPrivateSignal()); };
  exact_ = std::make_unique<decoding::PageDecoder>(std::move(paths), thumbnailBox(), std::move(background));
}

void frmMain::exactArrived(unsigned long long generation, int i) {
  if (!exact_ || generation != exactGeneration_ || exactPaths_[i].isEmpty() || !exact_->isReady(i)) return;
  const decoding::Decoded d = exact_->take(i);
  const QString path = std::exchange(exactPaths_[i], QString());
  ImageBox* slot = Image1[i];
  // Only over the quick look at the same entry: a renamed, deleted or moved picture's slot
  // has been emptied.
  const bool same = quick_[i] && slot->File == path;
  if (same) cacheWriter_.note(i, path, d);
  if (--exactLeft_ == 0) {
    exact_.reset();
    pageExact();
  }
  if (!same) return;
  quick_[i] = false;
  const bool shown = !slot->picture().isNull();
  if (d.ok) {
    if (shown) slot->setPicture(d.picture.image);
    return;
  }
  // The file could not be decoded after all (its data is damaged past the preview, or it
  // changed): the slot ends as a page load leaves a picture that fails.
  slot->setToolTip(fs::displayName(slot->Tag));
  slot->clearTag();
  if (!shown) return;
  showInSlot(i, pictures::placeholder());
}

void frmMain::showInSlot(int i, const Picture& picture) {
  picWidth[i] = picture.Width;
  picHeight[i] = picture.Height;
  picRatio[i] = double(picture.Width) / double(picture.Height);
  Image1[i]->setPicture(picture.image);
  // ImgResize sizes the current slot; the current one stays what it was.
  const auto current = picIndex;
  picIndex = i;
  ImgResize();
  picIndex = current;
  Image1[i]->setEnabled(true);
  Image1[i]->show();
}

void frmMain::slidePage_Change() {
  // The extra last position stands for no page: back to the page shown.
  if (slidePage->value() > pageCount) {
    slidePage->setValue(pageNumber);
    return;
  }
  const std::int16_t start = toInt16((double(slidePage->value()) - 1) * 70);
  // After a full page listPos is its start + 70, so the page shown is not loaded again;
  // after a partial last page it is picCount, and that page loads again.
  if (start <= picCount && start + 70 != listPos) {
    listPos = start;
    hideViewer();
    BusyCursor();
    DisplayPics();
    NormalCursor();
  }
}

void frmMain::cmdLoad_Click() {
  // A search replaces the list: nothing more is swapped into the wall meanwhile, and nothing
  // prepared for the old one is kept.
  cancelExact();
  neighbours_.clear();
  hideViewer();
  // The search dialog starts with its result line empty.
  BusyCursor();
  frmScan* scan = forms::frmScan().get();
  scan->Label1->clear();
  NormalCursor();
  // The search runs inside the dialog's Go; this returns when the dialog is hidden.
  scan->centreOnWindow(frameGeometry(), workAreaPixels());
  scan->ShowModal();
  // The first page of the new list; an empty wall that stays empty is not loaded again.
  BusyCursor();
  if (!Image1[0]->Tag.isEmpty() || picCount > 0) {
    listPos = 0;
    DisplayPics();
  } else {
    // The wall stays as it was: its quick looks still get their exact pictures.
    startExact();
  }
  NormalCursor();
  if (chkTN->isChecked()) return;
  // Thumbnails off: the viewer on the first slot of the new page.
  hideViewer();
  picIndex = 0;
  frmPic* viewer = forms::frmPic().get();
  viewer->Hide();
  viewer->ShowModal();
}

void frmMain::cmdPrev_Click() {
  hideViewer();
  BusyCursor();
  slidePage->setValue(slidePage->value() - 1);
  NormalCursor();
}

void frmMain::cmdNext_Click() {
  hideViewer();
  BusyCursor();
  slidePage->setValue(slidePage->value() + 1);
  NormalCursor();
}

}  // namespace daxren
