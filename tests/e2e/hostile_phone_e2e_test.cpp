// What a phone written to harm the desktop can try against the real program:
// each attack ends that phone's connection at most, and another phone is still served.
#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "engine/channels/value.h"

#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/raw_web_socket_peer.h"

namespace glidex::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr qint64 kMiB = 1024 * 1024;

// The resident memory of a process, in bytes (0 when unknown).
qint64 residentBytes(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
  }
  return 0;
}

// The text of the next message the desktop sends the peer, decrypted.
QString nextMessage(RawWebSocketPeer& peer) {
  const auto frame = peer.readFrame();
  return frame ? peer.crypto().decryptText(QString::fromUtf8(*frame)).value_or(QString()) : QString();
}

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

// Pings are answered by the WebSocket layer itself. Peers that send nothing else,
// as fast as they can and without reading the answers, are cut off on both ports
// (before "auth", after it, and before a stream token), the program's memory
// stays flat, and a phone is served meanwhile.
TEST_F(HostilePhoneEndToEnd, PingFloodsOnBothPortsAreCutOff) {
  ASSERT_TRUE(program.writeDesktop(R"({"cursor": {"x": 10, "y": 10}})"));
  ASSERT_TRUE(program.writeDialogScript(R"({"alerts": ["neutral"]})"));
  startProgram();
  auto bystander = phone();
  bystander->send(QStringLiteral("screen_start"), engine::Value::object());
  const auto ready = bystander->waitFor(QStringLiteral("screen_ready"), seconds(15));
  ASSERT_TRUE(ready.has_value());
  const auto streamPort = static_cast<quint16>(ready->value("port", 0));

  struct Attacker {
    const char* name = "";
    RawWebSocketPeer peer;
  };
  std::vector<std::unique_ptr<Attacker>> attackers;
  for (const auto& [name, port, keyed, authenticated] :
       {std::tuple{"keyed, no auth", program.controlPort(), true, false},
        std::tuple{"keyed, no auth (2)", program.controlPort(), true, false},
        std::tuple{"authenticated", program.controlPort(), true, true},
        std::tuple{"stream port, no token", streamPort, false, false}}) {
    auto attacker = std::make_unique<Attacker>();
    attacker->name = name;
    attacker->peer.limitReading();
    ASSERT_TRUE(attacker->peer.connectTo(port)) << name;
    if (keyed) {
      ASSERT_TRUE(attacker->peer.handshake()) << name;
    }
    if (authenticated) {
      attacker->peer.sendText(attacker->peer.crypto().encryptText(QStringLiteral(R"({"type":"auth"})")));
      ASSERT_TRUE(nextMessage(attacker->peer).contains(QStringLiteral("auth_success"))) << name;
    }
    attackers.push_back(std::move(attacker));
  }

  const qint64 residentBefore = residentBytes(program.process().processId());
  QByteArray burst;
  for (int i = 0; i < 256; ++i) burst += RawWebSocketPeer::frame(RawWebSocketPeer::Ping, QByteArray(125, 'p'));
  int bursts = 0;  // 33 KiB each; at most about 130 MB in all
  waitUntil(
      [&] {
        bool anyConnected = false;
        for (const auto& attacker : attackers) {
          if (!attacker->peer.isConnected()) continue;
          anyConnected = true;
          if (attacker->peer.socket().bytesToWrite() < 256 * 1024 && bursts < 4000) {
            attacker->peer.write(burst);
            ++bursts;
          }
        }
        return !anyConnected;
      },
      seconds(15));
  for (const auto& attacker : attackers) {
    EXPECT_FALSE(attacker->peer.isConnected()) << attacker->name << " is still connected after " << bursts << " bursts";
  }
  EXPECT_LT(residentBytes(program.process().processId()) - residentBefore, 64 * kMiB);
  bystander->send("ping");
  EXPECT_TRUE(bystander->waitFor("pong").has_value());
  EXPECT_TRUE(stillServes());
}

// Before "auth" a text message may not grow past the frame cap by coming in
// frames: it is closed (1009) however it is cut. A small one still passes.
TEST_F(HostilePhoneEndToEnd, FragmentedTextBeforeAuthIsHeldToThePreAuthCaps) {
  startProgram();
  auto bystander = phone();
  struct Case {
    qsizetype textBytes;
    qsizetype frameBytes;
    std::optional<int> closeCode;  // none: answered
  };
  const Case cases[] = {
      {6 * 1024, 2 * 1024, std::nullopt},
      {30 * 1024, 4 * 1024, 1009},
      {1024 * 1024, 8 * 1024, 1009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.textBytes << " bytes in frames of " << c.frameBytes);
    RawWebSocketPeer stranger;
    ASSERT_TRUE(stranger.connectTo(program.controlPort()));
    ASSERT_TRUE(stranger.handshake());
    // An encrypted "ping", padded to about the size asked for.
    const QString ping = QStringLiteral(R"({"type":"ping","pad":"%1"})").arg(QString(c.textBytes * 3 / 4 - 64, QLatin1Char('x')));
    stranger.sendFragmentedText(stranger.crypto().encryptText(ping).toUtf8(), c.frameBytes);
    if (c.closeCode) {
      // A stranger still writing when it is cut off may see the reset before the
      // close frame; either way it is let go unanswered.
      if (const auto seen = stranger.closeCode(seconds(10))) {
        EXPECT_EQ(seen, c.closeCode);
      }
      EXPECT_TRUE(waitUntil([&] { return !stranger.isConnected(); }, seconds(10)));
    } else {
      EXPECT_TRUE(nextMessage(stranger).contains(QStringLiteral("pong")));
    }
  }
  bystander->send("ping");
  EXPECT_TRUE(bystander->waitFor("pong").has_value());
}

// With no password anyone may authenticate; phones that each send most of a
// 16-MiB message and stop hold it in the program. Together they are held to
// 64 MiB: past it the connection holding the most is closed (1009).
TEST_F(HostilePhoneEndToEnd, UnfinishedMessagesOfAllPhonesAreBounded) {
  startProgram();
  auto bystander = phone();
  constexpr int kSenders = 6;
  constexpr qint64 kHeld = 14 * kMiB;  // 6 × 14 MiB: two too many for 64 MiB
  std::vector<std::unique_ptr<RawWebSocketPeer>> senders;
  for (int i = 0; i < kSenders; ++i) {
    auto sender = std::make_unique<RawWebSocketPeer>();
    ASSERT_TRUE(sender->connectTo(program.controlPort()));
    ASSERT_TRUE(sender->handshake());
    sender->sendText(sender->crypto().encryptText(QStringLiteral(R"({"type":"auth"})")));
    ASSERT_TRUE(nextMessage(*sender).contains(QStringLiteral("auth_success")));
    senders.push_back(std::move(sender));
  }
  const QByteArray start = RawWebSocketPeer::frame(RawWebSocketPeer::Binary, QByteArray(kHeld, 'c'), true, 16 * kMiB);
  for (const auto& sender : senders) sender->write(start);
  // Each is either taken in whole by the program or cut off.
  waitUntil(
      [&] {
        return std::all_of(senders.begin(), senders.end(), [](const auto& sender) {
          return !sender->isConnected() || sender->socket().bytesToWrite() == 0;
        });
      },
      seconds(30));
  int closed = 0;
  for (const auto& sender : senders) {
    const auto code = sender->closeCode(milliseconds(500));
    if (!code) continue;
    EXPECT_EQ(*code, 1009);
    ++closed;
  }
  EXPECT_GE(closed, 2);
  EXPECT_LE(closed, 3);
  bystander->send("ping");
  EXPECT_TRUE(bystander->waitFor("pong").has_value());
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
