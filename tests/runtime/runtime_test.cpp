// The window runtime's rules, each test failing if its rule were dropped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "desktop/pointer.h"
#include "runtime/form.h"
#include "runtime/messagebox.h"
#include "runtime/runtime.h"
#include "runtime/twipsgeometry.h"

using namespace daxren;

namespace {

// Checks window lifetime, modality, activation order, twip rounding, the pointer and yielding by
// running real forms through the runtime. Test forms append "name:event" to this shared list from
// their handlers, and tests add their own marks between them, so one comparison proves the whole
// order. Tests that compare it first let the setup events run, then clear it.
QStringList events;  // what the handlers did, in order

class TestForm : public Form {
 public:
  // The caption set here is the design state: a form created anew has it again, whatever was set
  // on the one before.
  explicit TestForm(QString name = QStringLiteral("form")) : name_(std::move(name)) {
    setCaption(QStringLiteral("Design caption"));
    button = new QPushButton(QStringLiteral("Press"), this);
    button->setGeometry(10, 10, 80, 30);
    QObject::connect(button, &QPushButton::clicked, this, [this] {
      // Counted before the callback, which may open a modal window and return much later.
      ++clicks;
      if (onClick) onClick();
    });
    resize(300, 200);
  }
  int loads = 0;
  int clicks = 0;
  QPushButton* button;
  std::function<void()> onClick;

 protected:
  // Loading is only counted, not put in the event list, so the expected sequences hold no load
  // entry.
  void onLoad() override { ++loads; }
  void onActivate() override { events << name_ + QStringLiteral(":activate"); }
  void onDeactivate() override { events << name_ + QStringLiteral(":deactivate"); }
  void onUnload() override { events << name_ + QStringLiteral(":unload"); }

 private:
  QString name_;
};

// Needs no constructor argument, so a FormRef can create it, and its events read "modal:" apart
// from the owner's.
class Named : public TestForm {
 public:
  Named() : TestForm(QStringLiteral("modal")) {}
};

// Plain processEvents may leave deferred deletes pending, so they are sent explicitly. The rounds
// repeat because handling one event can post another; the fixed count keeps this finite.
void settle() {
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

struct RuntimeTest : ::testing::Test {
  void SetUp() override { events.clear(); }
  void TearDown() override {
    // Forms local to a test are gone by now; this unloads those still alive, such as one created
    // through a FormRef, so that none reaches the next test.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<Form*>(w)) f->Unload();
    settle();
  }
};

}  // namespace

TEST_F(RuntimeTest, TitleBarCloseDestroysTheWindowAndTheNextReferenceRecreatesItFromItsDesign) {
  FormRef<TestForm> ref;
  ref->setCaption(QStringLiteral("Changed at run time"));
  ref->Tag = QStringLiteral("tag");
  ref->Show();
  QPointer<TestForm> first = ref.get();
  EXPECT_EQ(first->loads, 1);

  first->close();  // what the title-bar close control does
  settle();
  EXPECT_TRUE(first.isNull());
  // Asked before the next use of the reference, since that use creates a new form.
  EXPECT_FALSE(ref.loaded());
  EXPECT_TRUE(events.contains(QStringLiteral("form:unload")));

  EXPECT_EQ(ref->Caption(), QStringLiteral("Design caption"));
  EXPECT_EQ(ref->Tag, QString());
  EXPECT_EQ(ref->loads, 1);
  EXPECT_FALSE(ref->isVisible());  // created hidden
}

TEST_F(RuntimeTest, HideKeepsTheWindowAndItsState) {
  FormRef<TestForm> ref;
  ref->setCaption(QStringLiteral("Changed"));
  ref->Show();
  TestForm* first = ref.get();
  ref->Hide();
  settle();
  // The caption check below backs this up: a new form that happened to get the same address would
  // show the design caption.
  EXPECT_EQ(ref.get(), first);
  EXPECT_EQ(ref->Caption(), QStringLiteral("Changed"));
}

TEST_F(RuntimeTest, ShowModalReturnsOnlyWhenHiddenAndBlocksTheOtherWindows) {
  TestForm owner;
  owner.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  FormRef<Named> modal;

  bool returned = false;
  // Starts at -1, so the 0 expected later can come only from the timer callback having run.
  int ownerClicksDuringModal = -1;
  // A click as the window system delivers it, so that modality applies.
  auto clickOwner = [&] {
    QTest::mouseClick(owner.windowHandle(), Qt::LeftButton, {}, owner.button->geometry().center());
  };
  // ShowModal blocks, so the checks are queued beforehand and run inside its event loop. Hiding
  // the form at the end is what lets the call return.
  QTimer::singleShot(0, [&] {
    clickOwner();
    QApplication::processEvents();
    ownerClicksDuringModal = owner.clicks;
    EXPECT_FALSE(returned);
    EXPECT_TRUE(modal->isVisible());
    modal->Hide();
  });
  modal->ShowModal();
  returned = true;
  EXPECT_EQ(ownerClicksDuringModal, 0);
  // The same click now counts, which shows that modality, not a click that missed the button, kept
  // the count at 0 before.
  clickOwner();
  QApplication::processEvents();
  EXPECT_EQ(owner.clicks, 1);
}

TEST_F(RuntimeTest, ShowModalAlsoReturnsWhenTheWindowIsClosed) {
  TestForm owner;
  owner.Show();
  FormRef<Named> modal;
  // Taken before the modal call, so the callback closes this very form, and the pointer turns null
  // once it is destroyed.
  QPointer<Named> shown = modal.get();
  QTimer::singleShot(0, [&] { shown->close(); });
  modal->ShowModal();
  settle();
  EXPECT_TRUE(shown.isNull());
}

TEST_F(RuntimeTest, OwnerActivatesOnlyAfterTheHandlerThatShowedTheModalWindowReturns) {
  TestForm owner(QStringLiteral("owner"));
  owner.Show();
  settle();
  FormRef<Named> modal;
  events.clear();
  owner.onClick = [&] {
    events << QStringLiteral("before");
    QTimer::singleShot(0, [&] {
      events << QStringLiteral("hide");
      modal->Hide();
    });
    modal->ShowModal();
    events << QStringLiteral("after");
  };
  QTest::mouseClick(owner.button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([] { return events.contains(QStringLiteral("owner:activate")); }, 2000));
  // Activation moves to the modal form at once on showing, but the way back waits: both
  // "modal:deactivate" and "owner:activate" come after "after", when the click handler has ended.
  EXPECT_EQ(events, QStringList({"before", "owner:deactivate", "modal:activate", "hide", "after", "modal:deactivate",
                                 "owner:activate"}));
  EXPECT_EQ(Runtime::instance().activeForm(), &owner);
}

TEST_F(RuntimeTest, WaitingForAWindowToBeDrawnRunsNoHandlerInTheMiddleOfAnother) {
  TestForm owner(QStringLiteral("owner"));
  TestForm other(QStringLiteral("other"));
  other.show();  // already up, not through the runtime
  owner.Show();
  settle();
  FormRef<Named> modal;
  events.clear();
  owner.onClick = [&] {
    // Queued before the blocking call, so it fires inside the modal loop and ends it.
    QTimer::singleShot(0, [&] { modal->Hide(); });
    modal->ShowModal();
    // The owner's activate handler is due now; drawing a window must not run it here.
    Runtime::instance().waitUntilDrawn(&other);
    events << QStringLiteral("handler end");
  };
  QTest::mouseClick(owner.button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([] { return events.contains(QStringLiteral("owner:activate")); }, 2000));
  // "handler end" comes before "modal:deactivate": had the wait handled pending activation, those
  // two would be swapped.
  EXPECT_EQ(events,
            QStringList({"owner:deactivate", "modal:activate", "handler end", "modal:deactivate", "owner:activate"}));
}

TEST_F(RuntimeTest, NoActivateHandlerRunsOnReturnFromAMessageBox) {
  TestForm owner(QStringLiteral("owner"));
  owner.Show();
  settle();
  events.clear();
  // Runs inside the message box's own event loop, the only time the box can be found and its
  // button pressed.
  QTimer::singleShot(0, [&] {
    // A window manager may bounce activation while the box is up and hand it back after.
    QApplication::postEvent(&owner, new QEvent(QEvent::WindowActivate));
    QApplication::processEvents();
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("DaxRen"));
    EXPECT_EQ(box->text(), QStringLiteral("Hello"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    box->button(QMessageBox::Ok)->click();
  });
  MsgBox(QStringLiteral("Hello"), MsgIcon::Exclamation);
  // A second activation, now after the box has closed; the owner was the active form all along, so
  // neither may run its handler.
  QApplication::postEvent(&owner, new QEvent(QEvent::WindowActivate));
  settle();
  EXPECT_TRUE(events.isEmpty()) << events.join(',').toStdString();
}

TEST_F(RuntimeTest, DeactivateRunsOnTheWindowThatLosesActivationToAnotherProgramWindow) {
  TestForm a(QStringLiteral("a")), b(QStringLiteral("b"));
  a.Show();
  settle();
  events.clear();
  b.Show();
  // Compared without settling first, so both handlers must have run inside Show, the losing form's
  // before the gaining one's.
  EXPECT_EQ(events, QStringList({"a:deactivate", "b:activate"}));
  events.clear();
  // The user clicks back into a: the window system activates it.
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(&a, &activate);
  EXPECT_EQ(events, QStringList({"b:deactivate", "a:activate"}));
  events.clear();
  QApplication::sendEvent(&a, &activate);  // already active: nothing
  EXPECT_TRUE(events.isEmpty());
}

TEST_F(RuntimeTest, TwipsAreWrittenAsWholePixelsAndReadBack) {
  // The figures below rest on 15 twips a pixel: 4000 / 15 = 266.67 is kept as 267 pixels and reads
  // back as 4005.
  ASSERT_DOUBLE_EQ(twips::perPixelX(), 15.0);  // 96 DPI offscreen screen
  TestForm f;
  f.setWidth(4000);   // 266.67 px outer -> 267
  f.setHeight(3001);  // 200.07 px -> 200
  EXPECT_FLOAT_EQ(f.Width(), 267 * 15.0f);
  EXPECT_FLOAT_EQ(f.Height(), 200 * 15.0f);
  // Outer sizes hold the frame (2 pixels each side on the test screen); ScaleWidth is the client.
  EXPECT_FLOAT_EQ(f.ScaleWidth(), (267 - 4) * 15.0f);
  f.setLeft(1500);
  f.setTop(752);
  EXPECT_FLOAT_EQ(f.Left(), 1500.0f);
  EXPECT_FLOAT_EQ(f.Top(), 750.0f);  // 50.13 px -> 50

  twips::setWidth(f.button, 1000);  // 66.67 -> 67 px
  EXPECT_FLOAT_EQ(twips::width(f.button), 1005.0f);
  // Rounding halves up would make the top 3 pixels, or 45 twips, instead of the 30 expected below.
  twips::move(f.button, 22.5, 37.5, 100, 200);  // 1.5 -> 2, 2.5 -> 2 (half to even)
  EXPECT_FLOAT_EQ(twips::left(f.button), 30.0f);
  EXPECT_FLOAT_EQ(twips::top(f.button), 30.0f);
}

TEST_F(RuntimeTest, BusyPointerIsAPlainSettingNotACountedPair) {
  setBusyPointer();
  setBusyPointer();
  setBusyPointer();
  EXPECT_TRUE(busyPointerShown());
  // Qt stacks override cursors, so one call here must undo all three above and leave the stack
  // empty.
  setNormalPointer();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(RuntimeTest, YieldHandlesPendingEventsAndRunsTheTestHook) {
  bool posted = false;
  int hooks = 0;
  QTimer::singleShot(0, [&] { posted = true; });
  Runtime::instance().setYieldHook([&] { ++hooks; });
  Runtime::instance().yield();
  // The runtime instance outlives this test and the hook refers to a local counter, so the hook
  // must be taken off before the test ends.
  Runtime::instance().setYieldHook(nullptr);
  EXPECT_TRUE(posted);
  EXPECT_EQ(hooks, 1);
}
