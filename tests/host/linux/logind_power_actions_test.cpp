#include "host/linux/logind_power_actions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>
#include <functional>

#include "host/host_console.h"
#include "host/linux/linux_system_actions.h"
#include "tests/support/phone_client.h"
#include "tests/support/private_system_bus.h"

namespace host::linux_desktop {
namespace {

using glidex::test::PrivateSystemBus;
using glidex::test::waitUntil;
using namespace std::chrono_literals;

// A volume stand-in: the composite's volume half is not what is tested here.
class CountingVolume final : public VolumeControl {
 public:
  std::int64_t readOutputVolume() override { return 30; }
  void volumeUp() override { ++changes; }
  void volumeDown() override { ++changes; }
  void volumeMute() override { ++changes; }
  int changes = 0;
};

// logind's own calls, each time against python-dbusmock's logind on a private
// system bus (the machine's system bus is never asked).
class LogindPowerActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateSystemBus::available()) GTEST_SKIP() << PrivateSystemBus::missingReason().toStdString();
    ASSERT_TRUE(bus.startWithLogind()) << bus.lastError().toStdString();
    ASSERT_TRUE(bus.addSession(QStringLiteral("c7"), getuid(), QStringLiteral("tester")));
    previousSink = console::setSinkForTests([this](const QString& line) { lines << line; });
  }
  void TearDown() override { console::setSinkForTests(previousSink); }

  // Runs the request and waits until logind has it and its outcome is handled.
  void request(const std::function<void()>& action, const QString& expectedCall, qsizetype expectedLines) {
    lines.clear();
    ASSERT_TRUE(bus.clearCalls());
    action();
    EXPECT_TRUE(
        waitUntil([&] { return bus.managerCalls().contains(expectedCall) && lines.size() >= expectedLines; }, 20s))
        << bus.managerCalls().join(QStringLiteral(", ")).toStdString() << " / "
        << lines.join(QLatin1Char('|')).toStdString();
  }

  PrivateSystemBus bus;
  QStringList lines;
  console::Sink previousSink;
};

TEST_F(LogindPowerActionsTest, LockSleepShutDownAndRestartEachReachLogindOnceWithTheirOutcomeLogged) {
  auto power = std::make_unique<LogindPowerActions>([this] { return bus.connection(); }, QStringLiteral("c7"));
  auto volume = std::make_unique<CountingVolume>();
  CountingVolume& volumeSeen = *volume;
  LinuxSystemActions system(std::move(volume), std::move(power));

  struct Case {
    std::function<void()> action;
    QString call;
    QStringList log;
  };
  const std::vector<Case> cases = {
      // Locking the caller's session writes nothing when it works.
      {[&] { system.lockScreen(); }, QStringLiteral("LockSession c7"), {}},
      {[&] { system.sleepSystem(); },
       QStringLiteral("Suspend true"),
       {QStringLiteral("✅ AppleScript Executed: tell application \"System Events\" to sleep")}},
      {[&] { system.shutdownSystem(); },
       QStringLiteral("PowerOff true"),
       {QStringLiteral("✅ AppleScript Executed: tell application \"System Events\" to shut down")}},
      {[&] { system.restartSystem(); },
       QStringLiteral("Reboot true"),
       {QStringLiteral("✅ AppleScript Executed: tell application \"System Events\" to restart")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.toStdString());
    request(c.action, c.call, c.log.size());
    // Once each, and nothing else (a later line would be a second answer).
    QCoreApplication::processEvents();
    EXPECT_EQ(bus.managerCalls(), QStringList{c.call});
    EXPECT_EQ(lines, c.log);
  }
  // The volume half goes to the sound server, not to logind; a reading comes
  // after the press before it.
  system.volumeUp();
  EXPECT_EQ(system.readOutputVolume(), 30);
  EXPECT_EQ(volumeSeen.changes, 1);
}

TEST_F(LogindPowerActionsTest, ARefusalOrAMissingBusIsLoggedAsAFailure) {
  ASSERT_TRUE(bus.makeManagerMethodFail(QStringLiteral("Suspend"), QStringLiteral("b"),
                                        QStringLiteral("org.freedesktop.login1.NotPermitted"),
                                        QStringLiteral("Operation not permitted")));
  ASSERT_TRUE(bus.makeManagerMethodFail(QStringLiteral("LockSession"), QStringLiteral("s"),
                                        QStringLiteral("org.freedesktop.login1.NoSuchSession"),
                                        QStringLiteral("No session 'c7' known")));
  LogindPowerActions actions([this] { return bus.connection(); }, QStringLiteral("c7"));

  request([&] { actions.sleepSystem(); }, QStringLiteral("Suspend true"), 1);
  EXPECT_EQ(lines, QStringList{QStringLiteral(
                       "❌ AppleScript Execution Error: org.freedesktop.login1.NotPermitted: Operation not permitted")});

  request([&] { actions.lockScreen(); }, QStringLiteral("LockSession c7"), 1);
  EXPECT_EQ(
      lines,
      QStringList{QStringLiteral("⚠️ lockScreen: org.freedesktop.login1.NoSuchSession: No session 'c7' known")})
      << lines.join(QLatin1Char('|')).toStdString();

  // No system bus at all: the request fails at once, never as a success.
  LogindPowerActions unreachable(
      [] {
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("gone"));
      },
      QStringLiteral("c7"));
  lines.clear();
  unreachable.restartSystem();
  ASSERT_TRUE(waitUntil([&] { return !lines.isEmpty(); }, 10s));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines.front().startsWith(QStringLiteral("❌ AppleScript Execution Error: ")))
      << lines.front().toStdString();
}

}  // namespace
}  // namespace host::linux_desktop
