#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/support/managed_test_window.h"
#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/window_manager_session.h"

namespace glidex::test {
namespace {

using std::chrono::seconds;

constexpr int kWidth = WindowManagerSession::kMonitorWidth;

// The real program started on an X display before any window manager, as when
// the session's autostart races it; openbox comes later and goes again while
// it runs. Phones on loopback.
class LateWindowManagerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no Secret Service session (run under scripts/with-test-session.sh)";
    }
    if (!WindowManagerSession::available()) GTEST_SKIP() << WindowManagerSession::missingReason().toStdString();
    ASSERT_TRUE(session.startWithoutWindowManager());
    program.setDisplay(session.displayName());
    program.setEnvironment(QStringLiteral("GLIDEX_DESKTOP"), QStringLiteral("x11"));
    program.captureLog();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForControlPort());
  }

  void TearDown() override { program.stop(); }

  // A phone that has come in; `offered` says whether its handshake offered window moves.
  std::unique_ptr<PhoneClient> connectPhone(bool& offered) {
    auto phone = std::make_unique<PhoneClient>();
    EXPECT_TRUE(phone->connectTo(program.controlPort()));
    const auto handshake = phone->waitForHandshake(seconds(10));
    EXPECT_TRUE(handshake);
    offered = false;
    if (handshake) {
      for (const auto& cap : (*handshake)["caps"]) offered = offered || cap == "window_move";
    }
    EXPECT_TRUE(phone->handshake(QStringLiteral("Late Phone"), seconds(10)));
    EXPECT_TRUE(phone->auth(std::nullopt, seconds(15)));
    return phone;
  }

  WindowManagerSession session;
  ProgramUnderTest program;
};

TEST_F(LateWindowManagerEndToEnd, WindowMovesAreOfferedWhileAWindowManagerRunsAtTheHandshake) {
  bool offered = true;
  auto early = connectPhone(offered);
  EXPECT_FALSE(offered) << "no window manager runs yet";

  ASSERT_TRUE(session.startWindowManager());
  auto later = connectPhone(offered);
  EXPECT_TRUE(offered) << "openbox runs now";
  ManagedTestWindow window;
  ASSERT_TRUE(window.open(session.displayName(), QStringLiteral("GlidexLate"), 80, 90, 320, 240));
  later->send(QStringLiteral("move_window_to_display"), engine::Value{{"display", "2"}});
  EXPECT_TRUE(waitUntil([&] { return window.frameTopLeft() == std::pair{kWidth + 12, 12}; }, seconds(15)));

  session.stopWindowManager();
  auto last = connectPhone(offered);
  EXPECT_FALSE(offered) << "openbox has ended";
  // A phone told earlier may still ask: the move is logged, not silently lost.
  later->send(QStringLiteral("move_window_to_display"), engine::Value{{"display", "1"}});
  EXPECT_TRUE(waitUntil(
      [&] {
        return program.output().contains(
            QStringLiteral("moveWindowToDisplay: no window manager runs; the window stays where it is"));
      },
      seconds(15)));
}

}  // namespace
}  // namespace glidex::test
