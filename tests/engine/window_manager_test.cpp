/*
 * Drives a WindowManager through its coroutine API, blocking on each returned task with QCoro's
 * waitFor, and checks the result on the QWidget it owns. A helper replays a fixed start-up
 * sequence of settings. The tests then cover the hidden first state, close interception, flag
 * changes on a shown window, a pinned size, content replacement and calls made after destroy.
 */
#include "engine/plugins/window_manager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QWindow>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "tests/support/event_loop.h"

namespace engine {
namespace {

using QCoro::waitFor;

// Event filter that only counts Hide events; returning false lets every event go on to the window,
// so installing it does not change what the window does.
struct HideCounter : QObject {
  int count = 0;
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Hide) ++count;
    return false;
  }
};

// The start-up sequence of the window, as the library applies it.
void applyStartupSettings(WindowManager& wm) {
  waitFor(wm.ensureInitialized());
  waitFor(wm.waitUntilReadyToShow());
  waitFor(wm.setTitleBarStyle("normal", true));
  // Each state is read before it is undone, so setFullScreen, unmaximize and restore are called
  // only for states that are on.
  if (waitFor(wm.isFullScreen())) waitFor(wm.setFullScreen(false));
  if (waitFor(wm.isMaximized())) waitFor(wm.unmaximize());
  if (waitFor(wm.isMinimized())) waitFor(wm.restore());
  waitFor(wm.centerOnPointerScreen());
  waitFor(wm.setBackgroundColor(QColor(0, 0, 0, 0)));
  waitFor(wm.setSkipTaskbar(true));
  waitFor(wm.setPreventClose(true));
  waitFor(wm.setMinimizable(false));
  waitFor(wm.setMaximizable(false));
  waitFor(wm.setFullScreenable(false));
  waitFor(wm.setResizable(false));
  waitFor(wm.hide());
}

TEST(WindowManagerTest, StartsHidden) {
  WindowManager wm;
  ASSERT_NE(wm.window(), nullptr);
  EXPECT_FALSE(waitFor(wm.isVisible()));
}

TEST(WindowManagerTest, StartupSettingsAreAppliedAndReadBack) {
  WindowManager wm;
  QWidget& window = *wm.window();
  window.resize(400, 300);
  // All three states are set together so that each of the three checks in applyStartupSettings
  // finds its state on and takes its undo branch.
  window.setWindowState(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized);

  applyStartupSettings(wm);

  EXPECT_EQ(wm.titleBarStyle(), "normal");
  EXPECT_TRUE(wm.windowButtonsVisible());
  EXPECT_FALSE(waitFor(wm.isFullScreen()));
  EXPECT_FALSE(waitFor(wm.isMaximized()));
  EXPECT_FALSE(waitFor(wm.isMinimized()));

  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  // Centring splits the free space into integer halves: on an available area of 1920 by 1080 at
  // the origin, a 400 by 300 window lands at (760, 390).
  EXPECT_EQ(window.pos(), visible.topLeft() + QPoint((visible.width() - 400) / 2, (visible.height() - 300) / 2));
  EXPECT_EQ(window.size(), QSize(400, 300));

  EXPECT_EQ(wm.backgroundColor(), QColor(0, 0, 0, 0));
  EXPECT_EQ(wm.backgroundColor().alpha(), 0);
  EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));

  EXPECT_TRUE(wm.skipsTaskbar());
  EXPECT_EQ(window.windowType(), Qt::Tool);
  EXPECT_TRUE(wm.preventsClose());
  EXPECT_FALSE(wm.minimizable());
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(wm.maximizable());
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(wm.fullScreenable());
  EXPECT_FALSE(wm.resizable());
  // Not resizable pins minimum and maximum to the same size.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_FALSE(waitFor(wm.isVisible()));
}

TEST(WindowManagerTest, InterceptedCloseReportsInsteadOfClosing) {
  WindowManager wm;
  int closeRequests = 0;
  QObject::connect(&wm, &WindowManager::closeRequested, [&] { ++closeRequests; });
  waitFor(wm.setPreventClose(true));
  waitFor(wm.show());
  // With close prevented, QWidget::close returns false and the window stays visible; the request
  // is reported once through closeRequested instead.
  EXPECT_FALSE(wm.window()->close());
  EXPECT_TRUE(waitFor(wm.isVisible()));
  EXPECT_EQ(closeRequests, 1);

  waitFor(wm.setPreventClose(false));
  // Once prevention is off, close succeeds and hides the window without another closeRequested, so
  // the count stays at 1.
  EXPECT_TRUE(wm.window()->close());
  EXPECT_FALSE(waitFor(wm.isVisible()));
  EXPECT_EQ(closeRequests, 1);
}

TEST(WindowManagerTest, FlagChangesKeepAShownWindowShown) {
  WindowManager wm;
  waitFor(wm.show());
  waitFor(wm.setSkipTaskbar(true));
  waitFor(wm.setAlwaysOnTop(true));
  // Qt hides a shown widget when its window flags change, so staying visible after two flag
  // changes means the manager shows it again.
  EXPECT_TRUE(waitFor(wm.isVisible()));
  EXPECT_TRUE(wm.window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

  // Always on top reaches a shown window in place, without unmapping it (a window
  // manager may lose a window that is unmapped and mapped again at once).
  waitFor(wm.setAlwaysOnTop(false));
  // The counter goes in only after always-on-top was switched off, so it sees only the Hide events
  // caused by switching it back on.
  HideCounter hides;
  wm.window()->installEventFilter(&hides);
  waitFor(wm.setAlwaysOnTop(true));
  EXPECT_EQ(hides.count, 0);
  EXPECT_TRUE(waitFor(wm.isVisible()));
  ASSERT_NE(wm.window()->windowHandle(), nullptr);
  EXPECT_TRUE(wm.window()->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(WindowManagerTest, SizeStaysFixedWhileNotResizable) {
  WindowManager wm;
  waitFor(wm.setResizable(false));
  waitFor(wm.setSize(QSize(500, 420)));
  EXPECT_EQ(wm.window()->size(), QSize(500, 420));
  EXPECT_EQ(wm.window()->minimumSize(), QSize(500, 420));
  EXPECT_EQ(wm.window()->maximumSize(), QSize(500, 420));
  waitFor(wm.setResizable(true));
  EXPECT_NE(wm.window()->maximumSize(), QSize(500, 420));
}

TEST(WindowManagerTest, ContentIsReplacedAndOperationsAfterDestroyDoNothing) {
  WindowManager wm;
  QPointer<QLabel> first = new QLabel("first");
  wm.setContent(first);
  EXPECT_EQ(first->parentWidget(), wm.window());
  auto* second = new QLabel("second");
  wm.setContent(second);
  // Draining events and then sending the posted DeferredDelete events runs any pending
  // deleteLater, so the replaced first label must be gone by the check below.
  glidex::test::drainEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(second->parentWidget(), wm.window());

  // After destroy the manager has no window; show, setSkipTaskbar and centring then return without
  // making one, so isVisible stays false.
  waitFor(wm.destroy());
  EXPECT_EQ(wm.window(), nullptr);
  waitFor(wm.show());
  waitFor(wm.setSkipTaskbar(false));
  waitFor(wm.centerOnPointerScreen());
  EXPECT_FALSE(waitFor(wm.isVisible()));
}

}  // namespace
}  // namespace engine
