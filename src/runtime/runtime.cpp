#include "runtime/runtime.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include "runtime/form.h"

namespace daxren {

Runtime& Runtime::instance() {
  static Runtime* r = new Runtime();  // lives as long as the process; never destroyed after QApplication
  return *r;
}

void Runtime::transition(Form* to) {
  if (active_ == to) return;
  QPointer<Form> from = active_;
  active_ = to;
  ++generation_;
  if (from) from->runDeactivate();
  if (to) to->runActivate();
}

void Runtime::formShown(Form* f) {
  watchInput();
  if (active_ != f) {
    std::erase_if(shownFrom_, [f](const Shown& s) { return !s.form || s.form == f; });
    shownFrom_.push_back({f, active_});
  }
  transition(f);
}

void Runtime::watchInput() {
  if (watchingInput_ || !QCoreApplication::instance()) return;
  QCoreApplication::instance()->installEventFilter(this);
  watchingInput_ = true;
}

void Runtime::runModal(Form* f) {
  watchInput();
  QPointer<Form> form = f;
  QPointer<Form> owner = active_;
  modals_.push_back({form, owner});
  // Modality only takes effect at show; a window already up is shown again as modal.
  if (f->isVisible() && f->windowModality() != Qt::ApplicationModal) f->hide();
  f->setWindowModality(Qt::ApplicationModal);
  f->show();
  f->raise();
  f->activateWindow();
  transition(f);

  if (form && form->isVisible() && !form->unloaded()) {
    QEventLoop loop;
    connect(f, &Form::gone, &loop, &QEventLoop::quit);
    connect(f, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
  }
  modals_.pop_back();
  if (ended_) return;

  // The owner becomes the active window now, so anything its handler shows next is owned
  // by it; its activate handler runs only after that handler has returned.
  if (active_ == form || !active_) {
    active_ = owner;
    // The keyboard focus goes back with it: a window system may leave it on the hidden window.
    if (owner && owner->isVisible() && focusOnHiddenWindow()) owner->activateWindow();
    const unsigned gen = ++generation_;
    QTimer::singleShot(0, this, [this, gen, form, owner] {
      runDeferred([this, gen, form, owner] {
        if (gen != generation_) return;
        if (form && !form->unloaded()) form->runDeactivate();
        if (owner && !owner->unloaded()) owner->runActivate();
      });
    });
  }
}

void Runtime::runDeferred(std::function<void()> handlers) {
  if (holdHandlers_ > 0)
    heldHandlers_.push_back(std::move(handlers));
  else
    handlers();
}

void Runtime::waitUntilDrawn(Form* f, int maxMs) {
  QWindow* w = f->windowHandle();
  if (!w || !f->isVisible()) return;
  // First among the application's filters again, so that no other one acts on input meanwhile.
  watchingInput_ = false;
  watchInput();
  ++holdHandlers_;
  QElapsedTimer t;
  t.start();
  // Window-system events only: the map, the frame and the first expose, which paints it.
  while (!w->isExposed() && t.elapsed() < maxMs) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!w->isExposed()) QThread::msleep(2);
  }
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  if (--holdHandlers_ > 0) return;
  if (!heldHandlers_.empty()) {
    // Still after the handler that is running now, as always.
    std::vector<std::function<void()>> held;
    held.swap(heldHandlers_);
    QTimer::singleShot(0, this, [held] {
      for (const auto& h : held) h();
    });
  }
  // The window system keeps its own input back; input posted meanwhile was held here and goes
  // back to the queue, in its order, for when the handler running now has returned.
  std::vector<HeldInput> input;
  input.swap(heldInput_);
  for (HeldInput& h : input)
    if (h.to) QCoreApplication::postEvent(h.to, h.event.release());
}

bool Runtime::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel: break;
    default: return false;
  }
  if (holdHandlers_ > 0) {
    heldInput_.push_back({watched, std::unique_ptr<QEvent>(e->clone())});
    return true;
  }
  if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
  // A key the window system gave a window that has hidden since (the page load's progress
  // window holds the focus while it is up, and keys typed then are handled after it) was
  // meant for the window that is active now.
  auto* hidden = qobject_cast<QWindow*>(watched);
  if (!hidden || hidden->isVisible() || !active_ || !active_->isVisible()) return false;
  QWindow* to = active_->windowHandle();
  if (!to || to == hidden) return false;
  const auto* k = static_cast<QKeyEvent*>(e);
  QKeyEvent again(k->type(), k->key(), k->modifiers(), k->nativeScanCode(), k->nativeVirtualKey(), k->nativeModifiers(),
                  k->text(), k->isAutoRepeat(), k->count());
  QCoreApplication::sendEvent(to, &again);
  return true;
}

void Runtime::formGone(Form* f) {
  for (const Modal& m : modals_)
    if (m.form == f) return;  // runModal hands activation back itself
  QPointer<Form> back;
  for (const Shown& s : shownFrom_)
    if (s.form == f) back = s.from;
  std::erase_if(shownFrom_, [f](const Shown& s) { return !s.form || s.form == f; });
  if (active_ != f) return;
  // The window that was active when this one was shown is active again, as after a modal
  // window: its activate handler runs from the event queue, and the keyboard focus goes back to
  // it when the hidden window held it (the window system may leave it there).
  if (back && (back == f || !back->isVisible() || back->unloaded())) back = nullptr;
  active_ = back;
  const unsigned gen = ++generation_;
  if (!back) return;
  if (focusOnHiddenWindow()) back->activateWindow();
  QTimer::singleShot(0, this, [this, gen, back] {
    runDeferred([this, gen, back] {
      if (gen == generation_ && back && !back->unloaded()) back->runActivate();
    });
  });
}

void Runtime::systemActivated(Form* f) {
  // A message box or another application coming and going changes nothing; while a modal
  // window is up only it can be active.
  if (messageBoxDepth_ > 0 || holdHandlers_ > 0 || ended_) return;
  if (!f->isVisible() || f->unloaded()) {
    // Activated after it hid (asked for while it was up): the focus belongs to the active window.
    if (active_ && active_ != f && active_->isVisible() && focusOnHiddenWindow()) active_->activateWindow();
    return;
  }
  if (!modals_.empty() && modals_.back().form != f) return;
  transition(f);
}

bool Runtime::focusOnHiddenWindow() {
  const QWindow* w = QGuiApplication::focusWindow();
  return w && !w->isVisible();
}

void Runtime::endProgram() {
  ended_ = true;
  if (endHook_) {
    endHook_();
    return;
  }
  for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
  QCoreApplication::exit(0);  // leaves every running event loop, modal ones included
}

void Runtime::yield() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (yieldHook_) yieldHook_();
}

}  // namespace daxren
