#include "runtime/form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <optional>

#include "desktop/screen.h"
#include "desktop/twips.h"
#include "runtime/runtime.h"

#include <xcb/xcb.h>

namespace daxren {
namespace {
// The frame the window system last reported, per kind of decoration, for windows that have
// not been shown yet (X reports a frame only once the window manager has framed the window).
QHash<int, QMargins>& knownFrames() {
  static QHash<int, QMargins> frames;
  return frames;
}
// An outer size centred on an area, the odd pixel of a difference to the right and bottom.
QRect centred(const QSize& outer, const QRect& area) {
  return {area.topLeft() + QPoint((area.width() - outer.width()) / 2, (area.height() - outer.height()) / 2), outer};
}
QRect held(const QRect& outer, const QRect& area) {
  const WorkArea w = heldWithin({outer.left(), outer.top(), outer.left() + outer.width(), outer.top() + outer.height()},
                                {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()});
  return {w.left, w.top, outer.width(), outer.height()};
}
int decorationKind(Qt::WindowFlags f) {
  return int(f & (Qt::WindowType_Mask | Qt::FramelessWindowHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint));
}
std::function<QMargins(const QWindow*)>& frameReportHook() {
  static std::function<QMargins(const QWindow*)> hook;
  return hook;
}
// The frame the window system reports for a window, when it is one. X reports none until the
// window manager has framed the window; while the window manager is framing it, Qt measures the
// frame from a frame window not sized yet (openbox makes it 1 x 1 and sizes it only after it
// has put the window in it), which gives a right and a bottom side of minus the window's size.
// A frame has no negative side.
std::optional<QMargins> reportedFrame(const QWindow* w) {
  const QMargins m = frameReportHook() ? frameReportHook()(w) : w->frameMargins();
  if (m.isNull() || m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0) return std::nullopt;
  return m;
}
}  // namespace

void Form::setFrameReportHook(std::function<QMargins(const QWindow*)> hook) { frameReportHook() = std::move(hook); }

Form::Form(QWidget* parent) : QWidget(parent, Qt::Window) {}

Form::~Form() { Runtime::instance().formGone(this); }

QMargins Form::frame() const {
  if (!windowHandle()) const_cast<Form*>(this)->winId();  // the platform knows frames per native window
  if (const QWindow* w = windowHandle()) {
    if (const std::optional<QMargins> m = reportedFrame(w)) {
      knownFrames().insert(decorationKind(windowFlags()), *m);
      return *m;
    }
  }
  return knownFrames().value(decorationKind(windowFlags()));
}

void Form::placed(const QMargins& used) {
  usedFrame_ = used;
  placedByProgram_ = true;
  placedOuter_ = geometry().adjusted(-used.left(), -used.top(), used.right(), used.bottom());
}

// The first time the window system reports this window's real frame, the program's last
// placement is made again with it, so outer sizes come out right. It also undoes a window
// manager that framed the window at the size it had when first shown, missing a resize the
// program made right after the showing (the viewer lays itself out as it becomes active). What
// X reports while the window manager is still framing the window is no frame and settles nothing.
void Form::checkFrame() {
  if (!placedByProgram_ || frameSettled_ || !windowHandle() || windowState() != Qt::WindowNoState) return;
  // Reported on the way to its place, on another screen than the placement's: at that screen's
  // scale, the frame and the sizes are another number of logical pixels. The report from the
  // screen of the placement settles it.
  if (QScreen* target = QGuiApplication::screenAt(placedOuter_.center()); target && windowHandle()->screen() != target)
    return;
  const std::optional<QMargins> reported = reportedFrame(windowHandle());
  if (!reported) return;
  const QMargins real = *reported;
  frameSettled_ = true;
  windowHandle()->removeEventFilter(this);
  knownFrames().insert(decorationKind(windowFlags()), real);
  usedFrame_ = real;
  QRect wanted = placedOuter_.adjusted(real.left(), real.top(), -real.right(), -real.bottom());
  // A fixed size keeps its client area: the outer rectangle grows by the frame, and a centred
  // window is centred again by it.
  if (minimumSize() == maximumSize()) {
    wanted.setSize(geometry().size());
    if (!centreArea_.isNull()) {
      wanted = centred(wanted.size().grownBy(real), centreArea_).marginsRemoved(real);
    }
  }
  if (!holdArea_.isNull()) wanted = held(wanted.marginsAdded(real), holdArea_).marginsRemoved(real);
  if (wanted == geometry()) return;
  setGeometry(wanted);
  sizeChanged();
}

bool Form::eventFilter(QObject* watched, QEvent* e) {
  // X reports a frame once the window manager has framed and mapped the window.
  if (watched == windowHandle() && e->type() == QEvent::Expose) checkFrame();
  return QWidget::eventFilter(watched, e);
}

// Qt tells an X window manager which functions a window has, but leaves the title-bar buttons
// to the window manager's taste; a design's fixed windows say exactly which buttons they have
// and whether they move. The Motif hints carry both, and are written before each mapping.
void Form::applyWindowManagerHints() {
  if (!(windowFlags() & Qt::CustomizeWindowHint) || !windowHandle()) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  static const char name[] = "_MOTIF_WM_HINTS";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  if (!atom) return;
  enum : quint32 { Functions = 1, Decorations = 2 };
  enum : quint32 { FnResize = 2, FnMove = 4, FnMinimize = 8, FnMaximize = 16, FnClose = 32 };
  enum : quint32 { DecBorder = 2, DecResize = 4, DecTitle = 8, DecMenu = 16, DecMinimize = 32, DecMaximize = 64 };
  const Qt::WindowFlags f = windowFlags();
  const bool sizable = minimumSize() != maximumSize();
  quint32 fn = 0, dec = DecBorder;
  if (movable_) fn |= FnMove;
  if (sizable) fn |= FnResize, dec |= DecResize;
  if (f & Qt::WindowTitleHint) dec |= DecTitle;
  if (f & Qt::WindowSystemMenuHint) dec |= DecMenu;
  if (f & Qt::WindowMinimizeButtonHint) fn |= FnMinimize, dec |= DecMinimize;
  if (f & Qt::WindowMaximizeButtonHint) fn |= FnMaximize, dec |= DecMaximize;
  if (f & Qt::WindowCloseButtonHint) fn |= FnClose;
  const quint32 hints[5] = {Functions | Decorations, fn, dec, 0, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(winId()), atom->atom, atom->atom, 32, 5, hints);
  xcb_flush(c);
  free(atom);
}

void Form::showEvent(QShowEvent* e) {
  applyWindowManagerHints();
  QWidget::showEvent(e);
  if (!frameSettled_ && windowHandle()) windowHandle()->installEventFilter(this);
  if (windowHandle() && screenRatio_ == 0) {
    connect(windowHandle(), &QWindow::screenChanged, this, &Form::followScreen);
    screenRatio_ = windowHandle()->devicePixelRatio();
  }
}

// A window the user moves onto a monitor of another scale keeps its size in logical pixels, as
// on every desktop that scales per monitor: X keeps its device pixels, which would make it twice
// as large (or half) there. Qt reports a window on the way to its place (a window shown again is
// reported at the screen's corner first), so the size is put back only once the reports have
// settled on a screen of another scale than the one the size was kept on.
//
// The window manager's frame is as many of the desktop's pixels on every monitor, so it is another
// number of logical ones there: a hidden window the program places on another screen gets its
// placement made again once the window system reports the frame there, as at its first showing.
void Form::followScreen(QScreen* screen) {
  if (!screen) return;
  const double ratio = screen->devicePixelRatio();
  if (ratio != screenRatio_) {
    if (isVisible() && windowState() == Qt::WindowNoState && !keptSize_.isValid()) {
      keptSize_ = geometry().size();
      keptRatio_ = screenRatio_;
    }
    if (!isVisible() && frameSettled_ && placedByProgram_) {
      frameSettled_ = false;
      if (windowHandle()) windowHandle()->installEventFilter(this);
    }
  }
  screenRatio_ = ratio;
  if (!keptSize_.isValid()) return;
  if (!settleTimer_) {
    settleTimer_ = new QTimer(this);
    settleTimer_->setSingleShot(true);
    connect(settleTimer_, &QTimer::timeout, this, &Form::keepSizeAcrossScales);
  }
  settleTimer_->start(kScreenSettleMs);
}

void Form::keepSizeAcrossScales() {
  const QSize kept = keptSize_;
  keptSize_ = QSize();
  if (!isVisible() || windowState() != Qt::WindowNoState || !windowHandle() || !windowHandle()->screen()) return;
  QScreen* on = windowHandle()->screen();
  if (on->devicePixelRatio() == keptRatio_ || size() == kept) return;
  resize(kept);
  // Within reach on its new monitor: its title bar and edges clear of the monitor's panels.
  if (const std::optional<WorkArea> w = queryWorkArea(on)) {
    const QRect area(w->left, w->top, w->right - w->left, w->bottom - w->top);
    const QMargins m = frame();
    const QRect outer = geometry().marginsAdded(m);
    if (const QRect h = held(outer, area); h != outer) move(h.topLeft() + QPoint(m.left(), m.top()));
  }
}

void Form::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  if (e->spontaneous()) checkFrame();
}

void Form::setFixedClientSize(double widthTw, double heightTw) {
  setFixedSize(std::max(1, twips::toPixelsX(widthTw)), std::max(1, twips::toPixelsY(heightTw)));
}

void Form::centreOn(const QRect& area) {
  const QMargins m = frame();
  setPlace(centred(geometry().size().grownBy(m), area).marginsRemoved(m));
  placed(m);
  centreArea_ = area;
  holdArea_ = QRect();
}

void Form::holdWithin(const QRect& area) {
  if (area.isEmpty()) return;  // a desktop that gave no work area holds nothing
  const QMargins m = frame();
  const QRect outer = geometry().marginsAdded(m);
  if (const QRect h = held(outer, area); h != outer) setPlace(h.marginsRemoved(m));
  placed(m);
  holdArea_ = area;
}

float Form::Left() const { return twips::fromPixelsX(geometry().x() - frame().left()); }
float Form::Top() const { return twips::fromPixelsY(geometry().y() - frame().top()); }
float Form::Width() const {
  const QMargins m = frame();
  return twips::fromPixelsX(geometry().width() + m.left() + m.right());
}
float Form::Height() const {
  const QMargins m = frame();
  return twips::fromPixelsY(geometry().height() + m.top() + m.bottom());
}
float Form::ScaleWidth() const { return twips::fromPixelsX(geometry().width()); }
float Form::ScaleHeight() const { return twips::fromPixelsY(geometry().height()); }

// A window is drawn at the scale of the screen it is on. A hidden window stays on the screen it
// was last shown on, and Qt would place it, when shown, at that screen's scale: it is moved to
// the screen its new place lies on first.
void Form::setPlace(const QRect& g) {
  if (QWindow* w = windowHandle()) {
    QScreen* target = QGuiApplication::screenAt(g.center());
    if (target && w->screen() != target) w->setScreen(target);
  }
  setGeometry(g);
}

void Form::setLeft(double tw) {
  centreArea_ = QRect();
  holdArea_ = QRect();
  const QMargins m = frame();
  QRect g = geometry();
  g.moveLeft(twips::toPixelsX(tw) + m.left());
  setPlace(g);
  placed(m);
}
void Form::setTop(double tw) {
  centreArea_ = QRect();
  holdArea_ = QRect();
  const QMargins m = frame();
  QRect g = geometry();
  g.moveTop(twips::toPixelsY(tw) + m.top());
  setPlace(g);
  placed(m);
}
void Form::setWidth(double tw) {
  centreArea_ = QRect();
  holdArea_ = QRect();
  const QMargins m = frame();
  resize(std::max(0, twips::toPixelsX(tw) - m.left() - m.right()), geometry().height());
  placed(m);
  sizeChanged();
}
void Form::setHeight(double tw) {
  centreArea_ = QRect();
  holdArea_ = QRect();
  const QMargins m = frame();
  resize(geometry().width(), std::max(0, twips::toPixelsY(tw) - m.top() - m.bottom()));
  placed(m);
  sizeChanged();
}

void Form::sizeChanged() {
  if (geometry().size() == notifiedSize_) return;
  notifiedSize_ = geometry().size();
  if (!loading_) onResize();
}

void Form::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (e->spontaneous()) checkFrame();
  // Sizes the program sets were handled at the time; this catches the user's and the window system's.
  sizeChanged();
}

void Form::Show() { showNonModal(true); }

void Form::ShowWithoutFocus() { showNonModal(false); }

void Form::showNonModal(bool focus) {
  if (!isVisible()) setWindowModality(Qt::NonModal);
  // Without the focus, the window manager is asked not to give it (_NET_WM_USER_TIME 0 on X);
  // only for this show.
  if (!focus) setAttribute(Qt::WA_ShowWithoutActivating, true);
  show();
  raise();
  if (focus)
    activateWindow();
  else
    setAttribute(Qt::WA_ShowWithoutActivating, false);
  Runtime::instance().formShown(this);
}

void Form::ShowModal() { Runtime::instance().runModal(this); }

void Form::Hide() { hide(); }

void Form::Unload() {
  if (unloaded_) return;
  onUnload();
  unloaded_ = true;
  hide();
  emit gone();
  Runtime::instance().formGone(this);
  deleteLater();
}

bool Form::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) Runtime::instance().systemActivated(this);
  return QWidget::event(e);
}

void Form::keyPressEvent(QKeyEvent* e) {
  QPushButton* button = nullptr;
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    button = qobject_cast<QPushButton*>(focusWidget());
    if (!button) button = defaultButton();
  } else if (e->key() == Qt::Key_Escape) {
    button = cancelButton();
  }
  if (button && button->isEnabled() && button->isVisible()) {
    button->click();
    return;
  }
  QWidget::keyPressEvent(e);
}

void Form::closeEvent(QCloseEvent* e) {
  e->ignore();  // we hide and destroy the window ourselves, after its close handler
  Unload();
}

void Form::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  if (!e->spontaneous()) {  // a minimise is no hide
    emit gone();
    Runtime::instance().formGone(this);
  }
}

}  // namespace daxren
