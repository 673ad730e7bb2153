/*
 * Runs the real program on an X11 desktop against private services and drives it with one phone
 * over loopback. SetUp builds every service first, then passes their addresses and folders to the
 * program as environment variables, and only then starts it, because a started process does not
 * see later changes to its environment. SetUp also connects the phone and completes its handshake
 * and auth. Each test then sends commands and checks what the program did: captured log lines,
 * logind calls recorded on the private bus, marker files, or pixels on the X display.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <chrono>
#include <memory>

#include "tests/support/desktop_entry_folder.h"
#include "tests/support/managed_test_window.h"
#include "tests/support/phone_client.h"
#include "tests/support/private_system_bus.h"
#include "tests/support/program_under_test.h"
#include "tests/support/window_manager_session.h"

namespace glidex::test {
namespace {

using std::chrono::seconds;

constexpr int kWidth = WindowManagerSession::kMonitorWidth;

// The real program on an X11 desktop with its Linux services: two monitors and
// openbox under Xvfb, logind (python-dbusmock) on a private system bus, desktop
// entries with a themed icon in a data folder of the test's own; a phone on loopback.
class LinuxDesktopEndToEnd : public ::testing::Test {
 protected:
  // A missing session bus, window manager tool or private system bus skips the test instead of
  // failing it.
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no Secret Service session (run under scripts/with-test-session.sh)";
    }
    if (!WindowManagerSession::available()) GTEST_SKIP() << WindowManagerSession::missingReason().toStdString();
    if (!PrivateSystemBus::available()) GTEST_SKIP() << PrivateSystemBus::missingReason().toStdString();
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(bus.startWithLogind()) << bus.lastError().toStdString();
    // The session id "c1" matches XDG_SESSION_ID below, which is why the lock test expects
    // "LockSession c1".
    ASSERT_TRUE(bus.addSession(QStringLiteral("c1"), 1000, QStringLiteral("phoneuser")));
    ASSERT_TRUE(entries.writeThemedIcon(QStringLiteral("glidex-notes"), QColor(20, 40, 200)));
    // Exec touches a marker file, so a launch shows up as that file existing.
    ASSERT_TRUE(entries.writeEntry(QStringLiteral("org.example.Notes.desktop"),
                                   QStringLiteral("Name=Notes\nIcon=glidex-notes\nExec=/usr/bin/touch %1\n")
                                       .arg(entries.markerPath(QStringLiteral("notes-ran")))));
    // A NoDisplay entry: it must not appear in the apps list, and asking for it by id must not
    // start it.
    ASSERT_TRUE(entries.writeEntry(QStringLiteral("secret-helper.desktop"),
                                   QStringLiteral("Name=Helper\nNoDisplay=true\nExec=/usr/bin/touch %1\n")
                                       .arg(entries.markerPath(QStringLiteral("helper-ran")))));

    program.setDisplay(session.displayName());
    program.setEnvironment(QStringLiteral("GLIDEX_DESKTOP"), QStringLiteral("x11"));
    program.setEnvironment(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
    program.setEnvironment(QStringLiteral("XDG_SESSION_ID"), QStringLiteral("c1"));
    // Only the test's own data folder is searched, with the system data dirs emptied, so the apps
    // list holds exactly the entries written here.
    program.setEnvironment(QStringLiteral("XDG_DATA_HOME"), entries.dataPath());
    program.setEnvironment(QStringLiteral("XDG_DATA_DIRS"), entries.emptyDataDirs());
    program.captureLog();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForControlPort());
    phone = std::make_unique<PhoneClient>();
    ASSERT_TRUE(phone->connectTo(program.controlPort()));
    ASSERT_TRUE(phone->handshake(QStringLiteral("Linux Phone"), seconds(10)));
    ASSERT_TRUE(phone->auth(std::nullopt, seconds(15)));
  }

  void TearDown() override {
    phone.reset();
    program.stop();
  }

  // Polls the captured log for up to 20 s; this depends on captureLog being called before start.
  bool outputHas(const QString& text) {
    return waitUntil([&] { return program.output().contains(text); }, seconds(20));
  }

  WindowManagerSession session;
  PrivateSystemBus bus;
  DesktopEntryFolder entries;
  ProgramUnderTest program;
  std::unique_ptr<PhoneClient> phone;
};

TEST_F(LinuxDesktopEndToEnd, LockAndPowerCommandsReachLogindOnceEach) {
  // Clears earlier calls so only this test's four commands are counted.
  ASSERT_TRUE(bus.clearCalls());
  phone->send(QStringLiteral("system_control"), engine::Value{{"action", "lock"}});
  phone->send(QStringLiteral("system_control"), engine::Value{{"action", "sleep"}});
  phone->send(QStringLiteral("system_control"), engine::Value{{"action", "shutdown"}});
  phone->send(QStringLiteral("system_control"), engine::Value{{"action", "restart"}});
  // Waits for the log line of the last command sent before reading the bus calls.
  ASSERT_TRUE(outputHas(QStringLiteral("✅ AppleScript Executed: tell application \"System Events\" to restart")));
  EXPECT_TRUE(waitUntil([&] { return bus.managerCalls().size() >= 4; }, seconds(10)));
  // The calls must arrive once each and in the order the commands were sent.
  EXPECT_EQ(bus.managerCalls(), (QStringList{QStringLiteral("LockSession c1"), QStringLiteral("Suspend true"),
                                             QStringLiteral("PowerOff true"), QStringLiteral("Reboot true")}));
  EXPECT_TRUE(
      program.output().contains(QStringLiteral("✅ AppleScript Executed: tell application \"System Events\" to sleep")));
}

TEST_F(LinuxDesktopEndToEnd, TheLauncherListsShowsAndStartsTheDesktopEntries) {
  phone->send(QStringLiteral("get_apps"));
  const auto list = phone->waitFor(QStringLiteral("apps_list"), seconds(10));
  ASSERT_TRUE(list);
  EXPECT_EQ(
      (*list)["apps"],
      engine::Value::parse(R"([{"bundleId": "org.example.Notes.desktop", "name": "Notes", "isRunning": false}])"));

  phone->send(QStringLiteral("get_app_icon"), engine::Value{{"bundleId", "org.example.Notes.desktop"}});
  const auto icon = phone->waitFor(QStringLiteral("app_icon"), seconds(10));
  ASSERT_TRUE(icon);
  // The icon arrives as base64 PNG text. It is decoded and checked for size and for the themed
  // color at its centre.
  const QImage image =
      QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString((*icon)["icon"].get<std::string>())), "PNG");
  ASSERT_EQ(image.size(), QSize(64, 64));
  EXPECT_EQ(image.pixelColor(32, 32), QColor(20, 40, 200));

  // The hidden entry is asked for first, so the wait for the Notes marker also gives it time to
  // run if it were wrongly launched.
  phone->send(QStringLiteral("launch_app"), engine::Value{{"bundleId", "secret-helper.desktop"}});
  phone->send(QStringLiteral("launch_app"), engine::Value{{"bundleId", "org.example.Notes.desktop"}});
  ASSERT_TRUE(
      waitUntil([&] { return QFileInfo::exists(entries.markerPath(QStringLiteral("notes-ran"))); }, seconds(15)));
  EXPECT_FALSE(QFileInfo::exists(entries.markerPath(QStringLiteral("helper-ran"))));
}

TEST_F(LinuxDesktopEndToEnd, TheFrontWindowMovesToTheOtherMonitorAndTheLaserDotIsDrawn) {
  // openbox runs: the phone is offered the window move.
  EXPECT_TRUE(outputHas(QStringLiteral("window_move")));

  ManagedTestWindow window;
  ASSERT_TRUE(window.open(session.displayName(), QStringLiteral("GlidexFront"), 80, 90, 320, 240));
  // Full screen is set first, so the move must also take the window out of full screen.
  window.requestFullScreen(true);
  ASSERT_TRUE(waitUntil([&] { return window.isFullScreen(); }, seconds(10)));
  phone->send(QStringLiteral("move_window_to_display"), engine::Value{{"display", "2"}});
  EXPECT_TRUE(waitUntil(
      [&] {
        // A frame x beyond kWidth puts the window on the second monitor.
        return !window.isFullScreen() && window.frameTopLeft() == std::pair{kWidth + 12, 12};
      },
      seconds(15)));

  // Strong red with little green or blue counts as the laser dot, which tolerates slight shading
  // at the sampled pixel.
  const auto isRed = [&](int x, int y) {
    const QColor c = session.pixelAt(x, y);
    return c.red() > 150 && c.green() < 40 && c.blue() < 40;
  };
  // The pointer is placed on the second monitor, and the dot is expected to be drawn at the
  // pointer and to be gone after laser_off.
  session.warpPointer(kWidth + 300, 500);
  phone->send(QStringLiteral("presentation"), engine::Value{{"action", "laser_on"}});
  EXPECT_TRUE(waitUntil([&] { return isRed(kWidth + 300, 500); }, seconds(15)));
  phone->send(QStringLiteral("presentation"), engine::Value{{"action", "laser_off"}});
  EXPECT_TRUE(waitUntil([&] { return !isRed(kWidth + 300, 500); }, seconds(15)));
}

}  // namespace
}  // namespace glidex::test
