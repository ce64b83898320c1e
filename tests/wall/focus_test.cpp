// The main window's keys from whatever has the focus in it, after page loads, searches, viewer
// rounds and dialogs; and keys and clicks that come while a page loads, acted on after it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/forms.h"
#include "dialogs/frmPicName.h"
#include "runtime/dirlistbox.h"
#include "sample_pictures.h"
#include "search/frmScan.h"
#include "state/Module1.h"
#include "testutil.h"
#include "viewer/frmPic.h"
#include "wall/ImageBox.h"
#include "wall/frmMain.h"

using namespace daxren;
using namespace daxren::test::samples;
namespace M = daxren::Module1;

namespace {

// Stand-in pictures for the page loads (the files do not matter to paging). Armed with input,
// the next load's first decode starts a typist that posts it, one press every 20 ms, and that
// load's decodes wait until all of it is posted: everything comes while the load runs.
class StandIns {
 public:
  using Input = std::vector<std::pair<QObject*, std::vector<QEvent*>>>;
  StandIns() : saved_(decoding::PageDecoder::decodeFunction()) {
    decoding::PageDecoder::decodeFunction() = [s = state_](const QString&, QSize, int) {
      std::unique_lock lock(s->mutex);
      if (!s->input.empty()) {
        s->typing = true;
        s->typist = std::thread([s, input = std::exchange(s->input, {})] {
          for (const auto& [to, events] : input) {
            for (QEvent* e : events) QCoreApplication::postEvent(to, e);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          std::lock_guard done(s->mutex);
          s->typing = false;
          s->done.notify_all();
        });
      }
      s->done.wait_for(lock, std::chrono::seconds(10), [&] { return !s->typing; });
      return test::standInPicture();
    };
  }
  ~StandIns() {
    if (state_->typist.joinable()) state_->typist.join();
    decoding::PageDecoder::decodeFunction() = saved_;
    for (auto& [to, events] : state_->input)  // armed, and no load came
      for (QEvent* e : events) delete e;
  }
  void arm(Input input) {
    if (state_->typist.joinable()) state_->typist.join();  // the last one has typed everything
    std::lock_guard lock(state_->mutex);
    state_->input = std::move(input);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    Input input;
    bool typing = false;
    std::thread typist;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  decoding::PageDecoder::DecodeFn saved_;
};

// The window the window system hands keys to: the one Qt has as focused, else the main window.
QWindow* focusedWindow(frmMain* main) {
  QWindow* w = QGuiApplication::focusWindow();
  return w ? w : main->windowHandle();
}

int page() { return (M::pageFirst - 1) / 70 + 1; }

struct FocusTest : test::WindowTest {
  StandIns pictures;
  int nextClicks = 0, prevClicks = 0;
  bool nested = false;  // a page button pressed while a page was still loading

  void openMain() {
    forms::frmMain()->Show();
    main = forms::frmMain().get();
    main->setPreparingAhead(false);
    for (QPushButton* b : {main->cmdNext, main->cmdPrev}) {
      // Pressed comes before the button's own handler, which loads the page.
      QObject::connect(b, &QPushButton::pressed, [this] { nested = nested || forms::frmPicName()->isVisible(); });
      QObject::connect(b, &QPushButton::clicked, [this, b] { ++(b == main->cmdNext ? nextClicks : prevClicks); });
    }
  }
  // A search of C:\Pics through the search button and the dialog's Go.
  void search() {
    QTimer::singleShot(0, [] {
      frmScan* s = forms::frmScan().get();
      s->Dir1->setPath("c:\\pics");
      if (!s->Option1[0]->isChecked()) s->Option1[0]->click();
      s->cmdOK->click();
      if (s->isVisible()) s->Hide();
    });
    main->cmdLoad->click();
  }
  // A key as the window system delivers it, after the program has been idle.
  void press(Qt::Key key) {
    QApplication::processEvents();
    QTest::keyClick(focusedWindow(main), key);
  }
  QPoint inMain(QWidget* w) const { return w->mapTo(main, w->rect().center()); }
  // A press and release of the left button on a control of the main window, to be posted.
  std::vector<QEvent*> click(QWidget* w) const {
    const QPointF at = inMain(w), global = main->mapToGlobal(inMain(w));
    return {new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier),
            new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier)};
  }
  static std::vector<QEvent*> key(Qt::Key k) {
    return {new QKeyEvent(QEvent::KeyPress, k, Qt::NoModifier), new QKeyEvent(QEvent::KeyRelease, k, Qt::NoModifier)};
  }
  // Waits until the page shown is `want` and no load is under way.
  bool settlesOn(int want) {
    return QTest::qWaitFor([&] { return page() == want && !forms::frmPicName()->isVisible(); }, 30000);
  }
};

}  // namespace

TEST_F(FocusTest, ThePageKeysAndTheWallsKeysWorkFromEveryControlAfterLoadsSearchesViewersAndDialogs) {
  for (int i = 1; i <= 150; ++i)
    test::writeFile(tmp.path(), QStringLiteral("Pics/p%1.bmp").arg(i, 3, 10, QLatin1Char('0')),
                    encode(filled(12, 8, Qt::darkCyan), "BMP"));
  openMain();
  search();
  ASSERT_EQ(M::picCount, 150);  // three pages
  struct Holder {
    const char* name;
    QWidget* widget;  // nullptr: the window itself, no control focused
  };
  const Holder holders[] = {
      {"cmdLoad", main->cmdLoad},     {"chkAR", main->chkAR},
      {"chkTN", main->chkTN},         {"cmdPrev", main->cmdPrev},
      {"slidePage", main->slidePage}, {"cmdNext", main->cmdNext},
      {"cmdLR", main->cmdLR},         {"a slot hidden on page 3", main->Image1[40]},
      {"Label1", main->Label1},       {"the window", nullptr},
  };
  // Each key loads a page, so each comes after the progress window was shown and hidden.
  const std::pair<Qt::Key, int> keys[] = {
      {Qt::Key_PageDown, 3}, {Qt::Key_PageUp, 2}, {Qt::Key_End, 3}, {Qt::Key_Home, 1}, {Qt::Key_PageDown, 2}};
  int viewed = 0;
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.name);
    main->slidePage->setValue(2);  // both page buttons enabled, so each can take the focus
    ASSERT_EQ(page(), 2);
    if (h.widget) {
      h.widget->setFocus();
      ASSERT_EQ(main->focusWidget(), h.widget);
    } else if (QWidget* f = main->focusWidget()) {
      f->clearFocus();
    }
    for (int round = 0; round < 2; ++round) {
      for (const auto& [k, want] : keys) {
        press(k);
        EXPECT_EQ(page(), want) << QKeySequence(k).toString().toStdString() << " in round " << round;
        // The focus is back on the main window, on a control that shows or on none.
        QApplication::processEvents();
        EXPECT_EQ(QGuiApplication::focusWindow(), main->windowHandle());
        const QWidget* f = QApplication::focusWidget();
        EXPECT_TRUE(!f || (f->window() == main && f->isVisible())) << f->metaObject()->className();
      }
      // Page 2 now. The arrows frame a slot (a focused slider keeps its own arrows: the frame
      // stays where the last control left it), and Enter opens the framed slot's picture; in
      // the viewer, F2 opens the name window as the rename dialog, and Esc closes each.
      main->slidePage->setValue(1);
      if (h.widget != main->slidePage) {
        press(Qt::Key_Down);
        press(Qt::Key_Right);
      }
      const int framed = [&] {
        for (int i = 0; i < 70; ++i)
          if (main->Image1[i]->keyFocus()) return i;
        return -1;
      }();
      ASSERT_GE(framed, 0);
      bool named = false;
      test::whenVisible([] { return forms::frmPic().get(); },
                        [&] {
                          frmPic* v = forms::frmPic().get();
                          ++viewed;
                          EXPECT_EQ(M::picIndex, framed);
                          EXPECT_EQ(v->Caption(), "DaxRen - " + main->Image1[framed]->Tag);
                          test::whenVisible([] { return forms::frmPicName().get(); },
                                            [&] {
                                              named = true;
                                              QTest::keyClick(forms::frmPicName()->windowHandle(), Qt::Key_Escape);
                                            });
                          QTest::keyClick(v->windowHandle(), Qt::Key_F2);
                          QTest::keyClick(v->windowHandle(), Qt::Key_Escape);
                        });
      press(Qt::Key_Return);
      EXPECT_TRUE(named);
      EXPECT_FALSE(forms::frmPic()->isVisible());
      EXPECT_FALSE(forms::frmPicName()->isVisible());
      main->slidePage->setValue(2);
    }
  }
  EXPECT_EQ(viewed, 20);
  // A search again, and the keys still page.
  search();
  ASSERT_EQ(M::picCount, 150);
  press(Qt::Key_End);
  EXPECT_EQ(page(), 3);
  press(Qt::Key_PageUp);
  EXPECT_EQ(page(), 2);
  EXPECT_FALSE(nested);
  EXPECT_TRUE(log.messages.empty());
}

// The window system hands keys typed during a load to the window that has the focus then: the
// progress window once it has taken it, the main window before. Either way each is acted on
// after the load, in its turn, each through its button.
TEST_F(FocusTest, TenPageDownsTwentyMillisecondsApartDuringASlowLoadMoveTenPages) {
  openMain();
  QStringList paths;
  for (int i = 0; i < 12 * 70; ++i) paths << QStringLiteral("C:\\P%1.BMP").arg(i, 4, 10, QLatin1Char('0'));
  for (const bool toProgress : {true, false}) {
    SCOPED_TRACE(toProgress ? "typed to the progress window" : "typed to the main window");
    test::showList(paths);
    ASSERT_EQ(page(), 1);
    nextClicks = 0;
    nested = false;
    QObject* to = toProgress ? static_cast<QObject*>(forms::frmPicName()->windowHandle()) : main->windowHandle();
    ASSERT_NE(to, nullptr);
    StandIns::Input input;
    for (int i = 0; i < 10; ++i) input.push_back({to, key(Qt::Key_PageDown)});
    pictures.arm(std::move(input));
    main->cmdNext->click();  // page 2, while the ten keys come
    EXPECT_TRUE(settlesOn(12)) << "page " << page();
    QTest::qWait(100);  // and nothing more comes after
    EXPECT_EQ(page(), 12);
    EXPECT_EQ(nextClicks, 11);
    EXPECT_FALSE(nested);
  }
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(FocusTest, KeysAndClicksDuringALoadAreActedOnInTheOrderTheyCame) {
  openMain();
  QStringList paths;
  for (int i = 0; i < 12 * 70; ++i) paths << QStringLiteral("C:\\P%1.BMP").arg(i, 4, 10, QLatin1Char('0'));
  test::showList(paths);
  QObject* progress = forms::frmPicName()->windowHandle();
  QObject* window = main->windowHandle();
  // From page 2: 3, 4, ">" 5, Home 1, End 12, 11, ">" 12, 11, 10. Out of order, or with any of
  // it lost, the wall ends elsewhere.
  StandIns::Input input = {
      {progress, key(Qt::Key_PageDown)}, {progress, key(Qt::Key_PageDown)}, {window, click(main->cmdNext)},
      {progress, key(Qt::Key_Home)},     {window, key(Qt::Key_End)},        {progress, key(Qt::Key_PageUp)},
      {window, click(main->cmdNext)},    {progress, key(Qt::Key_PageUp)},   {progress, key(Qt::Key_PageUp)},
  };
  pictures.arm(std::move(input));
  main->cmdNext->click();
  EXPECT_TRUE(settlesOn(10)) << "page " << page();
  QTest::qWait(100);
  EXPECT_EQ(page(), 10);
  EXPECT_EQ(nextClicks, 5);
  EXPECT_EQ(prevClicks, 3);
  EXPECT_FALSE(nested);
  EXPECT_TRUE(log.messages.empty());
}
