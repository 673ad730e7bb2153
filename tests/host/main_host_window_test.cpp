/*
 * Tests the host window and runtime against a SimulatedDesktop: every display change is sent as
 * one full list, becoming key shows a hidden cursor, and the application stays alive with no
 * windows. The last test runs HostRuntime for real, with the window on its own thread, and checks
 * that calls made right after start are served.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "host/app_delegate.h"
#include "host/host_runtime.h"
#include "tests/host/host_fixture.h"

namespace host::testing {
namespace {

using platform::Rect;
using platform::ScreenDescription;

TEST(MainHostWindowTest, EveryDisplayChangeSendsOneFullList) {
  HostFixture host;
  auto& displays = host.desktop->simulatedDisplays();
  const std::vector<ScreenDescription> two = {{1, "A", Rect{0, 0, 1440, 900}, 2},
                                              {2, "B", Rect{1440, 0, 1920, 1080}, 1}};

  displays.setScreens(two);
  displays.setScreens({two[0]});
  ASSERT_TRUE(processEventsUntil([&] { return host.displaysChanged.size() == 2; }));
  // Draining after the wait shows that no third report was still queued.
  drainEvents();
  ASSERT_EQ(host.displaysChanged.size(), 2u);  // no coalescing, nothing extra
  ASSERT_EQ(host.displaysChanged[0].size(), 2u);
  EXPECT_EQ(host.displaysChanged[0][1]["id"], "2");
  // The reported y of screen B is -180, not the 0 of its Rect.
  EXPECT_EQ(host.displaysChanged[0][1]["y"], -180);
  EXPECT_EQ(host.displaysChanged[1].size(), 1u);

  // An empty screen list is still reported, as an empty array.
  displays.setScreens({});
  ASSERT_TRUE(processEventsUntil([&] { return host.displaysChanged.size() == 3; }));
  EXPECT_EQ(host.displaysChanged[2], engine::Value::array());

  // The window gone: changes are no longer reported.
  host.window.reset();
  displays.setScreens(two);
  drainEvents();
  EXPECT_EQ(host.displaysChanged.size(), 3u);
}

TEST(MainHostWindowTest, BecomingKeyShowsTheCursorAPhoneHid) {
  HostFixture host;
  // Each key path is checked after the cursor has been hidden again.
  host.call("hideCursor");
  host.window->becomeKeyWindow();
  EXPECT_FALSE(host.desktop->simulatedCursor().isHidden());
  host.call("hideCursor");
  host.window->makeKeyAndOrderFront();
  EXPECT_FALSE(host.desktop->simulatedCursor().isHidden());
}

TEST(MainHostWindowTest, ApplicationOutlivesItsLastWindow) {
  EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
  EXPECT_TRUE(AppDelegate::applicationSupportsSecureRestorableState());
  AppDelegate::attach(*qGuiApp);
  EXPECT_FALSE(qGuiApp->quitOnLastWindowClosed());
}

// The real arrangement: the host's window and handlers on their own thread,
// installed before start() returns, so the library's very first call is served.
TEST(HostRuntimeTest, HandlersServeTheFirstCallFromTheHostThread) {
  QTemporaryDir config;
  // A temporary config home keeps the real autostart setup untouched, so autostart starts out
  // disabled.
  ScopedEnv configHome("XDG_CONFIG_HOME", config.path().toUtf8());
  engine::Engine engine;
  HostRuntime runtime;
  std::shared_ptr<platform::SimulatedDesktop> desktop;
  // The runtime calls the factory to make its desktop; the test keeps a pointer so it can change
  // screens later.
  runtime.start(engine, XdgAutostartEntry("VantorHost", "/x/VantorHost"), [&] {
    desktop = std::make_shared<platform::SimulatedDesktop>();
    return desktop;
  });
  EXPECT_EQ(runtime.window()->thread(), &runtime.thread());

  engine::MethodChannel control(engine.messenger(), QString::fromUtf8(MainHostWindow::kControlChannel));
  engine::MethodChannel autostart(engine.messenger(), QStringLiteral("autostart"));
  std::vector<engine::Value> changes;
  control.setMethodCallHandler([&](const engine::MethodCall& call, engine::MethodResult result) {
    if (call.method == "displaysChanged") changes.push_back(call.arguments);
    result.success(nullptr);
  });

  std::optional<engine::MethodResponse> displays;
  std::optional<engine::MethodResponse> enabled;
  // Both calls are made before any events are processed; they can only be answered because the
  // handlers are installed before start() returns.
  control.invokeMethod("getDisplays", nullptr, [&](engine::MethodResponse r) { displays = std::move(r); });
  autostart.invokeMethod("autostartIsEnabled", nullptr, [&](engine::MethodResponse r) { enabled = std::move(r); });
  ASSERT_TRUE(processEventsUntil([&] { return displays && enabled; }));
  EXPECT_EQ(displays->value().size(), 1u);
  EXPECT_EQ(enabled->value(), false);

  // runBlocking changes the screens from the host thread, which sends displaysChanged back over
  // the control channel.
  runtime.runBlocking([&] { desktop->simulatedDisplays().setScreens({}); });
  ASSERT_TRUE(processEventsUntil([&] { return changes.size() == 1; }));
  EXPECT_EQ(changes[0], engine::Value::array());

  runtime.stop();
  // After stop(), the host messenger belongs to the test's thread again.
  EXPECT_EQ(engine.hostMessenger().thread(), QThread::currentThread());
}

}  // namespace
}  // namespace host::testing
