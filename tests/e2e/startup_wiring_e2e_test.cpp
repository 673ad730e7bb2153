// The real program's start-up wiring and its answers to what it cannot serve yet,
// each seen from outside: a phone, the presence port, the files it writes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QFile>
#include <QTcpSocket>
#include <QUdpSocket>
#include <memory>

#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"

namespace glidex::test {
namespace {

using namespace std::chrono_literals;

class StartupWiringTest : public ::testing::Test {
 protected:
  ::testing::AssertionResult writePreferences(const QByteArray& json) {
    QDir().mkpath(QFileInfo(program.preferencesPath()).absolutePath());
    QFile file(program.preferencesPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size()) {
      return ::testing::AssertionFailure() << "cannot write the preferences";
    }
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<PhoneClient> startAndConnect() {
    EXPECT_TRUE(program.start());
    EXPECT_TRUE(program.waitForControlPort());
    auto phone = std::make_unique<PhoneClient>();
    EXPECT_TRUE(phone->connectTo(program.controlPort()));
    EXPECT_TRUE(phone->handshake(QStringLiteral("Wiring Phone"), 10s));
    EXPECT_TRUE(phone->auth(std::nullopt, 15s));
    return phone;
  }

  ProgramUnderTest program;
};

TEST_F(StartupWiringTest, ADisplayChangeReachesAConnectedPhone) {
  ASSERT_TRUE(program.writeDesktop(R"({"displays": [{"id": 1, "frame": {"x": 0, "y": 0, "w": 1440, "h": 900}}]})"));
  auto phone = startAndConnect();
  ASSERT_TRUE(program.writeDesktop(R"({"displays": [{"id": 1, "frame": {"x": 0, "y": 0, "w": 1440, "h": 900}},
      {"id": 2, "frame": {"x": 1440, "y": 0, "w": 1920, "h": 1080}}]})"));
  const auto displays = phone->waitFor(QStringLiteral("displays"), 5s);
  ASSERT_TRUE(displays.has_value()) << "the display change was not pushed to the phone";
  EXPECT_EQ((*displays)["count"], 2);
}

TEST_F(StartupWiringTest, LaunchAtLoginFollowsTheStoredSettingAtStart) {
  ASSERT_TRUE(writePreferences(R"({"library.startOnLogin": true})"));
  const QString entry = program.homePath() + QStringLiteral("/config/autostart/VantorHost.desktop");
  ASSERT_FALSE(QFile::exists(entry));
  auto phone = startAndConnect();
  EXPECT_TRUE(waitUntil([&] { return QFile::exists(entry); }, 5s)) << "launch at login was not turned on at start";
}

TEST_F(StartupWiringTest, PresenceIsBroadcastOnceTheServerRuns) {
  QUdpSocket listener;
  ASSERT_TRUE(listener.bind(QHostAddress::AnyIPv4, 0));
  program.setEnvironment(QStringLiteral("GLIDEX_PRESENCE_PORT"), QString::number(listener.localPort()));
  ASSERT_TRUE(program.start());
  ASSERT_TRUE(program.waitForControlPort());
  QByteArray datagram;
  waitUntil(
      [&] {
        if (listener.hasPendingDatagrams()) datagram = listener.receiveDatagram().data();
        return !datagram.isEmpty();
      },
      8s);
  ASSERT_TRUE(datagram.startsWith("GLIDEX_RESPONSE:")) << datagram.toStdString();
  EXPECT_TRUE(datagram.contains(QByteArray("\"port\":") + QByteArray::number(program.controlPort())))
      << datagram.toStdString();
}

// Screen viewing and receiving files are not here yet: the handshake does not
// announce them, and a phone that asks anyway is told no instead of waiting.
TEST_F(StartupWiringTest, EveryServedFeatureIsAnnouncedInTheHandshake) {
  ASSERT_TRUE(program.start());
  ASSERT_TRUE(program.waitForControlPort());
  PhoneClient phone;
  ASSERT_TRUE(phone.connectTo(program.controlPort()));
  const auto handshake = phone.waitForHandshake(10s);
  ASSERT_TRUE(handshake.has_value());
  EXPECT_EQ((*handshake)["caps"], engine::Value::parse(R"(["displays","screen_v1","window_move","now_playing","media_seek"])"));
  ASSERT_TRUE(phone.handshake(QStringLiteral("Caps Phone"), 10s));
  ASSERT_TRUE(phone.auth(std::nullopt, 15s));
  // An offer that cannot be honoured is answered, never left hanging.
  phone.send(QStringLiteral("file_transfer_request"), engine::Value{{"name", "a.txt"}, {"size", -3}});
  EXPECT_TRUE(phone.waitFor(QStringLiteral("file_transfer_rejected")).has_value());
}

// Every refused upgrade used to write a "fatal" crash report: 500 requests, 500 files.
TEST_F(StartupWiringTest, RefusedUpgradesAreWarningsNotCrashReports) {
  program.captureLog();
  ASSERT_TRUE(program.start());
  ASSERT_TRUE(program.waitForControlPort());
  for (int i = 0; i < 20; ++i) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, program.controlPort());
    ASSERT_TRUE(socket.waitForConnected(3000));
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
    socket.waitForDisconnected(3000);
  }
  // Lines a stranger causes are limited to 10 a minute per address.
  EXPECT_TRUE(waitUntil([&] { return program.output().count(QStringLiteral("WebSocket upgrade failed")) == 10; }, 5s))
      << program.output().toStdString();
  const QStringList reports = QDir(program.crashReportPath()).entryList({QStringLiteral("crash-*.json")}, QDir::Files);
  EXPECT_TRUE(reports.isEmpty()) << reports.join(' ').toStdString();
}

// A preferences file holding a value nested 50,000 deep crashed the program at every start.
TEST_F(StartupWiringTest, ADeeplyNestedPreferenceIsUnreadableNotACrash) {
  ASSERT_TRUE(writePreferences(R"({"library.startOnLogin": true, "library.screenConsentedIps": )" +
                               QByteArray(50000, '[') + QByteArray(50000, ']') + "}"));
  program.captureLog();
  auto phone = startAndConnect();
  phone->send(QStringLiteral("ping"));
  EXPECT_TRUE(phone->waitFor(QStringLiteral("pong")).has_value());
  EXPECT_TRUE(program.output().contains(QStringLiteral("Ignoring stored preference screenConsentedIps")))
      << program.output().toStdString();
  // The other stored settings still apply: launch at login was turned on.
  EXPECT_TRUE(QFile::exists(program.homePath() + QStringLiteral("/config/autostart/VantorHost.desktop")));
}

// A stored pointer speed of -3 inverted the pointer; it falls back to 2.0.
TEST_F(StartupWiringTest, AStoredPointerSpeedThatIsNotUsableFallsBackToTwo) {
  ASSERT_TRUE(writePreferences(R"({"library.mouseSensitivity": -3.0})"));
  ASSERT_TRUE(program.writeDesktop(R"({"cursor": {"x": 720, "y": 450}})"));
  auto phone = startAndConnect();
  phone->send(QStringLiteral("mouse_move"), engine::Value{{"dx", 10}, {"dy", 0}});
  std::vector<nlohmann::json> moves;
  ASSERT_TRUE(waitUntil([&] { return !(moves = program.effects("eventPosted")).empty(); }, 5s));
  EXPECT_DOUBLE_EQ(moves.back()["x"].get<double>(), 740.0);
}

}  // namespace
}  // namespace glidex::test
