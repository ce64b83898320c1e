/*
 * Gives a top-level QWidget positions and outer sizes in twips that include the window system's
 * frame, while Qt's geometry leaves the frame out. Size changes from the setters and from Qt's
 * events meet in sizeChanged, which drops repeats. Closing is turned into Unload, and Runtime is
 * told when a form is shown, activated, hidden or destroyed.
 */
#include "app/platform/form.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QWindow>

#include "app/platform/runtime.h"
#include "app/platform/twips.h"

namespace daxren {
namespace {
// Shared by all forms as the estimate for a window whose own margins still read as zero.
QMargins lastFrame;  // the frame most recently reported by the window system
}

Form::Form(QWidget* parent) : QWidget(parent, Qt::Window) {}

Form::~Form() { Runtime::instance().formGone(this); }

QMargins Form::frame() const {
  if (!windowHandle()) const_cast<Form*>(this)->winId();  // the platform knows frames per native window
  if (const QWindow* w = windowHandle()) {
    const QMargins m = w->frameMargins();
    if (!m.isNull()) {
      lastFrame = m;
      return m;
    }
  }
  return lastFrame;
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

void Form::setLeft(double tw) {
  QRect g = geometry();
  // With a left border of 8 pixels and 15 twips to the pixel, 1500 twips puts the inner area at
  // 100 + 8 = 108.
  g.moveLeft(twips::toPixelsX(tw) + frame().left());
  setGeometry(g);
}
void Form::setTop(double tw) {
  QRect g = geometry();
  g.moveTop(twips::toPixelsY(tw) + frame().top());
  setGeometry(g);
}
void Form::setWidth(double tw) {
  const QMargins m = frame();
  resize(std::max(0, twips::toPixelsX(tw) - m.left() - m.right()), geometry().height());
  // Qt holds back the resize event of a hidden widget until it is shown, so the change is handled
  // here; the later event finds the same size and stops.
  sizeChanged();
}
void Form::setHeight(double tw) {
  const QMargins m = frame();
  resize(geometry().width(), std::max(0, twips::toPixelsY(tw) - m.top() - m.bottom()));
  sizeChanged();
}

void Form::sizeChanged() {
  if (geometry().size() == notifiedSize_) return;
  // Stored before onResize, so that a setter called from there with the same size does not
  // recurse. During loading the size is stored but not announced.
  notifiedSize_ = geometry().size();
  if (!loading_) onResize();
}

void Form::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Sizes the program sets were handled at the time; this catches the user's and the window system's.
  sizeChanged();
}

void Form::Show() {
  // Qt applies a new modality only when a window is next shown, so a visible one is left alone.
  if (!isVisible()) setWindowModality(Qt::NonModal);
  show();
  raise();
  activateWindow();
  Runtime::instance().formShown(this);
}

void Form::ShowModal() { Runtime::instance().runModal(this); }

void Form::Hide() { hide(); }

// onUnload runs while the window still exists as it was. Hiding a visible form already emits gone
// and calls formGone through hideEvent, so both can come more than once for one unload, and their
// receivers must accept that. deleteLater lets handlers of this window that are still running
// return first.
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
