#include "platform/runtime.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include "platform/form.h"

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

void Runtime::formShown(Form* f) { transition(f); }

void Runtime::runModal(Form* f) {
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
  ++holdHandlers_;
  QElapsedTimer t;
  t.start();
  // Window-system events only: the map, the frame and the first expose, which paints it.
  while (!w->isExposed() && t.elapsed() < maxMs) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!w->isExposed()) QThread::msleep(2);
  }
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  if (--holdHandlers_ == 0 && !heldHandlers_.empty()) {
    // Still after the handler that is running now, as always.
    std::vector<std::function<void()>> held;
    held.swap(heldHandlers_);
    QTimer::singleShot(0, this, [held] {
      for (const auto& h : held) h();
    });
  }
}

void Runtime::formGone(Form* f) {
  for (const Modal& m : modals_)
    if (m.form == f) return;  // runModal hands activation back itself
  if (active_ == f) {
    active_ = nullptr;
    ++generation_;
  }
}

void Runtime::systemActivated(Form* f) {
  // A message box or another application coming and going changes nothing; while a modal
  // window is up only it can be active.
  if (messageBoxDepth_ > 0 || holdHandlers_ > 0 || ended_) return;
  if (!modals_.empty() && modals_.back().form != f) return;
  if (!f->isVisible() || f->unloaded()) return;
  transition(f);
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

void setBusyPointer() {
  if (!QApplication::overrideCursor()) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void setNormalPointer() {
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

bool busyPointerShown() {
  const QCursor* c = QApplication::overrideCursor();
  return c && c->shape() == Qt::WaitCursor;
}

}  // namespace daxren
