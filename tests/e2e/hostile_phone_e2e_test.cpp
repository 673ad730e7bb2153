// What a phone written to harm the desktop can try against the real program:
// each attack ends that phone's connection at most, and another phone is still served.
#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <chrono>
#include <memory>
#include <vector>

#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/raw_web_socket_peer.h"

namespace glidex::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class HostilePhoneEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no Secret Service session (run under scripts/with-test-session.sh)";
    }
  }

  void startProgram() {
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForControlPort());
  }

  std::unique_ptr<PhoneClient> phone(bool authenticate = true) {
    auto client = std::make_unique<PhoneClient>();
    EXPECT_TRUE(client->connectTo(program.controlPort()));
    EXPECT_TRUE(client->handshake(QStringLiteral("E2E Phone"), seconds(10)));
    if (authenticate) {
      EXPECT_TRUE(client->auth(std::nullopt, seconds(15)));
    }
    return client;
  }

  // The program is up and answers an authenticated phone.
  ::testing::AssertionResult stillServes() {
    if (program.process().state() != QProcess::Running) return ::testing::AssertionFailure() << "the program died";
    auto other = phone();
    other->send("ping");
    if (!other->waitFor("pong", seconds(5))) return ::testing::AssertionFailure() << "no pong for another phone";
    return ::testing::AssertionSuccess();
  }

  ProgramUnderTest program;
};

TEST_F(HostilePhoneEndToEnd, DeeplyNestedMessageDoesNotCrashTheProgram) {
  startProgram();
  auto attacker = phone();
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  attacker->sendEncrypted(QString::fromStdString(R"({"type":"screen_start","data":{"a":)" + deep + "}}"));
  attacker->send("ping");
  EXPECT_TRUE(attacker->waitFor("pong", seconds(10)).has_value());
  EXPECT_TRUE(stillServes());
}

TEST_F(HostilePhoneEndToEnd, HugeFrameBeforeAuthIsRefusedBeforeItIsRead) {
  startProgram();
  auto bystander = phone();
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "no key");
    RawWebSocketPeer attacker;
    ASSERT_TRUE(attacker.connectTo(program.controlPort()));
    if (keyed) {
      ASSERT_TRUE(attacker.handshake());
    }
    // 16 MiB announced after a handshake-reply prefix; only the start is sent.
    const QByteArray prefix = QByteArray(R"({"type":"handshake_reply","publicKey":")") + QByteArray(64 * 1024, '[');
    attacker.write(RawWebSocketPeer::frame(RawWebSocketPeer::Text, prefix, true, 16 * 1024 * 1024));
    EXPECT_EQ(attacker.closeCode(seconds(10)), 1009);
    bystander->send("ping");
    EXPECT_TRUE(bystander->waitFor("pong").has_value());
  }
  EXPECT_TRUE(stillServes());
}

TEST_F(HostilePhoneEndToEnd, KeyedPhoneFloodingPingsWithoutReadingIsLetGo) {
  startProgram();
  auto bystander = phone();
  RawWebSocketPeer attacker;
  attacker.limitReading();
  ASSERT_TRUE(attacker.connectTo(program.controlPort()));
  ASSERT_TRUE(attacker.handshake());
  QByteArray burst;
  for (int i = 0; i < 1000; ++i) {
    burst += RawWebSocketPeer::frame(RawWebSocketPeer::Text,
                                     attacker.crypto().encryptText(QStringLiteral(R"({"type":"ping"})")).toUtf8());
  }
  int bursts = 0;
  const bool cutOff = waitUntil(
      [&] {
        if (!attacker.isConnected()) return true;
        if (attacker.socket().bytesToWrite() < 64 * 1024 && bursts < 400) {
          attacker.write(burst);
          ++bursts;
        }
        return false;
      },
      seconds(40));
  EXPECT_TRUE(cutOff) << "still connected after " << bursts << " thousand unread pongs";
  bystander->send("ping");
  EXPECT_TRUE(bystander->waitFor("pong").has_value());
  EXPECT_TRUE(stillServes());
}

// Strangers that never authenticate and send what they like are cut off after a
// few dozen messages (1008) and leave a few log lines, not one per message.
TEST_F(HostilePhoneEndToEnd, StrangersFloodingBeforeAuthAreCutOffAndLeaveTheLogQuiet) {
  program.captureLog();
  startProgram();
  auto bystander = phone();
  int accepted = 0;
  for (int round = 0; round < 12; ++round) {
    RawWebSocketPeer stranger;
    ASSERT_TRUE(stranger.socket().bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    if (!stranger.connectTo(program.controlPort()) || !stranger.handshake()) continue;
    ++accepted;
    QByteArray burst;
    for (int i = 0; i < 100; ++i) {
      burst += RawWebSocketPeer::frame(RawWebSocketPeer::Text, "AAAAAAAAAAAAAAAAAAAAAA==:BBBBBBBBBBBBBBBBBBBBBBBB");
      burst += RawWebSocketPeer::frame(
          RawWebSocketPeer::Text, stranger.crypto().encryptText(QStringLiteral(R"({"type":"mouse_click"})")).toUtf8());
    }
    stranger.write(burst);
    EXPECT_EQ(stranger.closeCode(seconds(10)), 1008);
  }
  EXPECT_EQ(accepted, 12);
  bystander->send("ping");
  EXPECT_TRUE(bystander->waitFor("pong", seconds(5)).has_value());
  EXPECT_TRUE(program.output().contains(QStringLiteral("Failed to decrypt message from 127.0.0.2")));
  // 2,400 refused messages; at most ten lines a minute about the address.
  EXPECT_LE(program.output().count(QStringLiteral("127.0.0.2")), 10) << program.output().toStdString();
  EXPECT_TRUE(stillServes());
}

TEST_F(HostilePhoneEndToEnd, EveryBrowserOriginIsRefused) {
  startProgram();
  for (const QByteArray& origin : {QByteArray("null"), QByteArray("file://"), QByteArray("chrome-extension://abc"),
                                  QByteArray("moz-extension://abc"), QByteArray("https://example.com")}) {
    SCOPED_TRACE(origin.toStdString());
    RawWebSocketPeer browser;
    EXPECT_FALSE(browser.connectTo(program.controlPort(), "Origin: " + origin + "\r\n"));
    EXPECT_TRUE(browser.upgradeAnswer().startsWith("HTTP/1.1 403")) << browser.upgradeAnswer().toStdString();
  }
  EXPECT_TRUE(stillServes());
}

TEST_F(HostilePhoneEndToEnd, SoftDescriptorLimitIsRaisedToTheHardOne) {
  program.setDescriptorLimits(512, 4096);
  startProgram();
  QFile limits(QStringLiteral("/proc/%1/limits").arg(program.process().processId()));
  ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
  const QByteArray text = limits.readAll();
  const qsizetype at = text.indexOf("Max open files");
  ASSERT_GE(at, 0);
  const QList<QByteArray> fields = text.mid(at, text.indexOf('\n', at) - at).simplified().split(' ');
  ASSERT_GE(fields.size(), 5);
  EXPECT_EQ(fields[3], "4096");
  EXPECT_EQ(fields[4], "4096");
}

TEST_F(HostilePhoneEndToEnd, IdleConnectionsPastTheDescriptorLimitNeitherStopNorStarveTheProgram) {
  // No room to raise: the program must hold its own with this few descriptors.
  program.setDescriptorLimits(256, 256);
  startProgram();
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  for (int i = 0; i < 400; ++i) {
    idle.push_back(std::make_unique<QTcpSocket>());
    idle.back()->connectToHost(QHostAddress::LocalHost, program.controlPort());
  }
  waitUntil([] { return false; }, seconds(2));
  EXPECT_EQ(program.process().state(), QProcess::Running);
  idle.clear();
  ASSERT_TRUE(waitUntil(
      [&] {
        PhoneClient probe;
        return probe.connectTo(program.controlPort(), milliseconds(500));
      },
      seconds(10)));
  EXPECT_TRUE(stillServes());
}

}  // namespace
}  // namespace glidex::test
