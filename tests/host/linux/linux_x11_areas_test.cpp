#include <gtest/gtest.h>

#include <QColor>
#include <QStringList>

#include "host/host_console.h"
#include "host/host_window_state.h"
#include "host/laser/laser_dot.h"
#include "host/linux/desktop_entry_applications.h"
#include "host/linux/ewmh_window_mover.h"
#include "host/linux/x11_overlay_window.h"
#include "host/permissions.h"
#include "host/platform/x11/x11_connection.h"
#include "host/platform/x11/x11_desktop.h"
#include "tests/support/desktop_entry_folder.h"
#include "tests/support/managed_test_window.h"
#include "tests/support/phone_client.h"
#include "tests/support/window_manager_session.h"

// Xlib last: its macros (Bool, Status) clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace host::linux_desktop {
namespace {

using glidex::test::ManagedTestWindow;
using glidex::test::waitUntil;
using glidex::test::WindowManagerSession;
using namespace std::chrono_literals;

constexpr int kWidth = WindowManagerSession::kMonitorWidth;

// The Linux desktop's areas against a real X server with two monitors and a
// real window manager (openbox).
class LinuxX11AreasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WindowManagerSession::available()) GTEST_SKIP() << WindowManagerSession::missingReason().toStdString();
    ASSERT_TRUE(session.start());
    desktop = platform::X11Desktop::open(session.displayName());
    ASSERT_TRUE(desktop);
    connection = platform::X11Connection::open(session.displayName());
    ASSERT_TRUE(connection);
    permissions = std::make_unique<Permissions>(desktop->permissions(), desktop->workspace());
    previousSink = console::setSinkForTests([this](const QString& line) { lines << line; });
  }
  void TearDown() override { console::setSinkForTests(previousSink); }

  WindowManagerSession session;
  std::shared_ptr<platform::X11Desktop> desktop;
  std::shared_ptr<platform::X11Connection> connection;
  std::unique_ptr<Permissions> permissions;
  QStringList lines;
  console::Sink previousSink;
};

TEST_F(LinuxX11AreasTest, TheFrontWindowLeavesFullScreenAndMovesOntoTheNamedDisplay) {
  EwmhWindowMover mover(connection, *desktop, desktop->x11Displays(), *permissions);
  EXPECT_TRUE(mover.canMoveWindows());

  ManagedTestWindow window;
  ASSERT_TRUE(window.open(session.displayName(), QStringLiteral("GlidexProbe"), 100, 120, 300, 200));
  window.requestFullScreen(true);
  ASSERT_TRUE(waitUntil([&] { return window.isFullScreen(); }, 10s));

  // A display nobody has: a line, and the window stays where it is.
  mover.moveFrontWindowToDisplay(QStringLiteral("screen-1"));
  EXPECT_EQ(lines, QStringList{QStringLiteral("⚠️ moveWindowToDisplay: unknown display screen-1")});
  EXPECT_TRUE(window.isFullScreen());

  // The second monitor: the frame's corner 12 points into its top-left.
  mover.moveFrontWindowToDisplay(QStringLiteral("2"));
  const std::pair expected{kWidth + 12, 12};
  EXPECT_TRUE(waitUntil([&] { return !window.isFullScreen() && window.frameTopLeft() == expected; }, 10s))
      << "full screen " << window.isFullScreen() << ", frame at "
      << window.frameTopLeft().value_or(std::pair{-1, -1}).first << ","
      << window.frameTopLeft().value_or(std::pair{-1, -1}).second;

  // And back to the primary one.
  mover.moveFrontWindowToDisplay(QStringLiteral("1"));
  EXPECT_TRUE(waitUntil([&] { return window.frameTopLeft() == std::pair{12, 12}; }, 10s));
  EXPECT_EQ(lines.size(), 1);

  // Without a window manager the capability goes, and a move says why nothing happens.
  session.stopWindowManager();
  EXPECT_TRUE(waitUntil([&] { return !mover.canMoveWindows(); }, 10s));
  mover.moveFrontWindowToDisplay(QStringLiteral("2"));
  EXPECT_TRUE(lines.contains(
      QStringLiteral("⚠️ moveWindowToDisplay: no window manager runs; the window stays where it is")))
      << lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(LinuxX11AreasTest, TheLaserDotIsARedDiscAtThePointerThatFollowsItAndLetsClicksThrough) {
  LaserState state;
  LaserDot dot(*desktop, state, LaserDot::kFollowInterval, [&](const platform::OverlayWindowStyle& style) {
    return std::make_unique<X11OverlayWindow>(connection, desktop->x11Displays(), style);
  });
  const auto isRed = [&](int x, int y) {
    const QColor c = session.pixelAt(x, y);
    return c.red() > 150 && c.green() < 40 && c.blue() < 40;
  };
  session.warpPointer(300, 200);
  dot.showLaserOverlay();
  ASSERT_TRUE(waitUntil([&] { return isRed(300, 200); }, 10s));
  EXPECT_TRUE(isRed(300 - 11, 200));
  EXPECT_TRUE(isRed(300, 200 + 11));
  // Round: the square's corners show what lies below.
  EXPECT_FALSE(isRed(300 - 12, 200 - 12));
  EXPECT_FALSE(isRed(300 + 12, 200 + 12));

  // Clicks pass through: the window takes no input anywhere.
  auto* window = dynamic_cast<X11OverlayWindow*>(state.laserWindow.get());
  ASSERT_NE(window, nullptr);
  int count = 0;
  int ordering = 0;
  XRectangle* input = XShapeGetRectangles(connection->display(), window->windowId(), ShapeInput, &count, &ordering);
  if (input) XFree(input);
  EXPECT_EQ(count, 0);

  // It follows the pointer onto the second monitor at the timer's pace.
  session.warpPointer(kWidth + 500, 400);
  EXPECT_TRUE(waitUntil([&] { return isRed(kWidth + 500, 400) && !isRed(300, 200); }, 10s));

  dot.hideLaserOverlay();
  EXPECT_TRUE(waitUntil([&] { return !isRed(kWidth + 500, 400); }, 10s));
}

TEST_F(LinuxX11AreasTest, AnEntryIsRunningWhileOneOfItsWindowsIsOpen) {
  glidex::test::DesktopEntryFolder folder;
  qputenv("XDG_DATA_HOME", folder.dataPath().toLocal8Bit());
  qputenv("XDG_DATA_DIRS", folder.emptyDataDirs().toLocal8Bit());
  ASSERT_TRUE(folder.writeEntry(QStringLiteral("probe.desktop"),
                                QStringLiteral("Name=Probe\nExec=/bin/true\nStartupWMClass=GlidexProbe\n")));
  DesktopEntryApplications apps(connection);
  const auto running = [&] { return apps.listApps().at(0).at("isRunning").get<bool>(); };
  EXPECT_FALSE(running());
  {
    ManagedTestWindow window;
    ASSERT_TRUE(window.open(session.displayName(), QStringLiteral("GlidexProbe"), 50, 50, 200, 100));
    EXPECT_TRUE(running());
  }
  EXPECT_TRUE(waitUntil([&] { return !running(); }, 10s));
}

}  // namespace
}  // namespace host::linux_desktop
