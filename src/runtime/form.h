#pragma once
// Form: one of the program's windows, built from a fixed design and driven by the runtime.
// Geometry is in twips; sizes are outer sizes (frame included), ScaleWidth/ScaleHeight the
// client area.
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <functional>

class QPushButton;
class QScreen;
class QTimer;
class QWindow;

namespace daxren {

class Form : public QWidget {
  Q_OBJECT
 public:
  explicit Form(QWidget* parent = nullptr);
  ~Form() override;

  // Window geometry in twips, frame included.
  float Left() const;
  float Top() const;
  float Width() const;
  float Height() const;
  void setLeft(double tw);
  void setTop(double tw);
  void setWidth(double tw);
  void setHeight(double tw);
  // A window the user cannot resize, whose client area has this size: the design's controls
  // are placed within it, so a title bar of any height leaves them all in view.
  void setFixedClientSize(double widthTw, double heightTw);
  // Centres the window, frame included, on an area of the screen (pixels); again once the
  // window system reports the window's real frame, which a window not shown yet lacks. Any
  // later placement by the program ends it.
  void centreOn(const QRect& area);
  // Moves the window, frame included, as little as it takes to lie within an area of the screen
  // (pixels), now and when the window system reports its real frame; the next placement by the
  // program ends it. A window placed near a monitor's edge stays off the next monitor and its panels.
  void holdWithin(const QRect& area);
  float ScaleWidth() const;
  float ScaleHeight() const;
  // Frame thickness of this window in pixels; before the window system reports one, the
  // last frame seen on any of our windows (all our frames come from the same platform).
  QMargins frame() const;
  // Tests put what a window system reports as a window's frame in place of Qt's report (an empty
  // hook: Qt's own), to play what X reports while a window manager frames a window.
  static void setFrameReportHook(std::function<QMargins(const QWindow*)> hook);

  // A window the user cannot move (the window manager is asked not to offer it).
  void setMovable(bool on) { movable_ = on; }

  QString Caption() const { return windowTitle(); }
  void setCaption(const QString& c) { setWindowTitle(c); }
  QString Tag;

  // Show modeless: returns at once. Show modal: returns when the window is hidden or gone.
  void Show();
  // Shown modeless and active for the program as Show, but the window system's keyboard focus
  // stays where it is: a window that only reports progress, so that no key typed meanwhile
  // falls into the moment when the focus goes to it or comes back.
  void ShowWithoutFocus();
  void ShowModal();
  void Hide();
  // Close as the title-bar control does: close handler, then the window and its state go.
  void Unload();
  bool unloaded() const { return unloaded_; }

  // Run by the creating accessor once the window exists (the design's load handler).
  void load() {
    loading_ = true;
    onLoad();
    loading_ = false;
  }
  void runActivate() { onActivate(); }
  void runDeactivate() { onDeactivate(); }

 signals:
  void gone();  // hidden or destroyed

 protected:
  virtual void onLoad() {}
  virtual void onActivate() {}
  virtual void onDeactivate() {}
  virtual void onUnload() {}  // the close handler
  // Runs at every change of the window's size, at once when the program sets a size (also
  // while the window is hidden) and when the user or the window system resizes it.
  virtual void onResize() {}
  // The keys of a dialog: Enter presses the focused button, else the default one; Esc the
  // cancel one. Both call the buttons' own handlers.
  virtual QPushButton* defaultButton() const { return nullptr; }
  virtual QPushButton* cancelButton() const { return nullptr; }
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void showNonModal(bool focus);
  void sizeChanged();
  void placed(const QMargins& used);
  void checkFrame();
  void applyWindowManagerHints();
  void followScreen(QScreen* screen);
  void keepSizeAcrossScales();
  void setPlace(const QRect& g);
  bool movable_ = true;
  bool unloaded_ = false;
  QMargins usedFrame_;      // the frame assumed by the program's last placement
  QRect placedOuter_;       // the outer rectangle of that placement, in pixels
  QRect centreArea_;        // the area the window is centred on, while centreOn is the last placement
  QRect holdArea_;          // the area the window is held within, while holdWithin follows the last placement
  double screenRatio_ = 0;  // the device pixel ratio of the screen the window was last on
  QSize keptSize_;          // the size to keep through a move onto a screen of another scale
  double keptRatio_ = 0;    // the ratio of the screen it was kept on
  QTimer* settleTimer_ = nullptr;
  static constexpr int kScreenSettleMs = 250;  // the reports of one move or one showing come within this
  bool placedByProgram_ = false;
  bool frameSettled_ = false;
  bool loading_ = false;  // the load handler lays the window out itself
  QSize notifiedSize_;
};

// The one accessor of a window: creates it, hidden, from its design when it does not exist,
// also after the user closed it.
template <class T>
class FormRef {
 public:
  T* get() {
    if (!form_ || form_->unloaded()) {
      form_ = new T();
      form_->load();
    }
    return form_.data();
  }
  T* operator->() { return get(); }
  // Whether the window exists now, without creating it.
  bool loaded() const { return form_ && !form_->unloaded(); }
  T* peek() const { return loaded() ? form_.data() : nullptr; }

 private:
  QPointer<T> form_;
};

}  // namespace daxren
