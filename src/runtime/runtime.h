#pragma once
// The window runtime: which of the program's windows is active, modal showing, yielding to
// the event queue and ending the program (the busy pointer is desktop/pointer.h).
//
// Activation is tracked here rather than taken from the window system: after a modal
// window closes, the offscreen platform and X without a window manager never re-activate
// the parent, and a window manager does so only after QDialog-style exec() has returned.
// DaxRen's windows rely on a fixed order instead, which this class gives on every platform.
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace daxren {}  // namespace daxren
#include "runtime/form.h"
namespace daxren {

class Runtime : public QObject {
  Q_OBJECT
 public:
  static Runtime& instance();

  Form* activeForm() const { return active_; }

  // Called by Form.
  void formShown(Form* f);
  void runModal(Form* f);
  void formGone(Form* f);         // hidden or destroyed
  void systemActivated(Form* f);  // the window system says f became active
  void beginMessageBox() { ++messageBoxDepth_; }
  void endMessageBox() { --messageBoxDepth_; }

  // End the program at once: every window goes, no close handler runs.
  void endProgram();
  // Tests replace the real end (which leaves every event loop) with a recorder.
  void setEndHook(std::function<void()> hook) { endHook_ = std::move(hook); }
  bool ended() const { return ended_; }
  void resetEnded() { ended_ = false; }

  // Lets the window system map and draw a window just shown, without yielding: no user input
  // and no handler of ours runs meanwhile (a deferred activate handler waits until after, and
  // input that arrives is delivered afterwards, in its order). Returns when the window can be
  // drawn on, or after maxMs.
  void waitUntilDrawn(Form* f, int maxMs = 200);

  // Yield: handle every pending event, then return. Tests may act after each yield.
  void yield();
  void setYieldHook(std::function<void()> hook) { yieldHook_ = std::move(hook); }

 protected:
  // Holds input while a window is drawn, and gives the active window the keys the window system
  // hands a window that has hidden.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  Runtime() = default;
  void watchInput();
  // Whether the window system's keyboard focus is on a window that has hidden.
  static bool focusOnHiddenWindow();
  void transition(Form* to);
  void runDeferred(std::function<void()> handlers);
  int holdHandlers_ = 0;
  std::vector<std::function<void()>> heldHandlers_;
  struct Modal {
    QPointer<Form> form;
    QPointer<Form> owner;
  };
  QPointer<Form> active_;
  std::vector<Modal> modals_;
  // Each window shown modeless and the window that was active then, which becomes active again
  // when it hides.
  struct Shown {
    QPointer<Form> form;
    QPointer<Form> from;
  };
  std::vector<Shown> shownFrom_;
  struct HeldInput {
    QPointer<QObject> to;
    std::unique_ptr<QEvent> event;
  };
  std::vector<HeldInput> heldInput_;
  bool watchingInput_ = false;
  int messageBoxDepth_ = 0;
  unsigned generation_ = 0;
  bool ended_ = false;
  std::function<void()> endHook_;
  std::function<void()> yieldHook_;
};

}  // namespace daxren
