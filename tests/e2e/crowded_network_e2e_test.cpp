// The real program among many strangers on the network (loopback addresses
// 127.x.y.z standing for as many machines): guessers that leave, crowds holding
// every waiting place and floods of log lines from thousands of addresses still
// leave a phone served, its password compared soon and the log short.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <QHostAddress>
#include <QTcpSocket>
#include <chrono>
#include <memory>
#include <vector>

#include "tests/support/phone_client.h"
#include "tests/support/private_keyring.h"
#include "tests/support/program_under_test.h"
#include "tests/support/raw_web_socket_peer.h"

namespace glidex::test {
namespace {

using namespace std::chrono_literals;

// The n-th of many loopback addresses in 127.subnet.0.0/16.
QString loopback(int subnet, int n) { return QStringLiteral("127.%1.%2.%3").arg(subnet).arg(n / 250).arg(2 + n % 250); }

// A raw peer from the given loopback address, upgraded and (unless told otherwise) keyed.
std::unique_ptr<RawWebSocketPeer> strangerFrom(quint16 port, const QString& address, bool keyed = true) {
  auto peer = std::make_unique<RawWebSocketPeer>();
  if (!peer->socket().bind(QHostAddress(address), 0) || !peer->connectTo(port)) return nullptr;
  if (keyed && !peer->handshake()) return nullptr;
  return peer;
}

void sendAuth(RawWebSocketPeer& peer, const QString& password) {
  peer.sendText(peer.crypto().encryptText(QStringLiteral(R"({"type":"auth","data":{"password":"%1"}})").arg(password)));
}

// The type of the next message the peer gets, decrypted; empty when none comes in time.
QString nextType(RawWebSocketPeer& peer, std::chrono::milliseconds timeout) {
  const auto frame = peer.readFrame(timeout);
  if (!frame) return {};
  const auto plain = peer.crypto().decryptText(QString::fromUtf8(*frame));
  if (!plain) return {};
  const auto message = engine::Value::parse(plain->toStdString(), nullptr, false);
  return message.is_object() && message.contains("type") && message["type"].is_string()
             ? QString::fromStdString(message["type"].get<std::string>())
             : QString();
}

class CrowdedNetworkEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no Secret Service session (run under scripts/with-test-session.sh)";
    }
  }

  static void start(ProgramUnderTest& target) {
    target.captureLog();
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(target.waitForControlPort());
  }

  ProgramUnderTest program;
};

// Guessers from many addresses each send five wrong passwords and leave after
// 50 ms. Their attempts give their turns back as they leave, so a phone with the
// right password that comes after them is let in within moments, not after every
// guess they sent (30 s here).
TEST_F(CrowdedNetworkEndToEnd, TheRightPasswordIsComparedSoonBehindGuessersThatLeave) {
  PrivateKeyring keyring;
  ASSERT_TRUE(keyring.startBus());
  ASSERT_TRUE(keyring.startKeyring());
  ASSERT_TRUE(keyring.write(QStringLiteral("nlnyle_dhpnpa_hgvrfqea"), QStringLiteral("open sesame")));
  program.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
  ASSERT_NO_FATAL_FAILURE(start(program));

  constexpr int kGuessers = 60;
  for (int i = 0; i < kGuessers; ++i) {
    auto guesser = strangerFrom(program.controlPort(), loopback(10, i));
    ASSERT_TRUE(guesser) << i;
    for (int n = 0; n < 5; ++n) sendAuth(*guesser, QStringLiteral("guess %1").arg(n));
    waitUntil([] { return false; }, 50ms);
    guesser->socket().disconnectFromHost();
  }

  auto phone = strangerFrom(program.controlPort(), QStringLiteral("127.0.9.1"));
  ASSERT_TRUE(phone);
  QElapsedTimer elapsed;
  elapsed.start();
  sendAuth(*phone, QStringLiteral("open sesame"));
  EXPECT_EQ(nextType(*phone, 5s), QStringLiteral("auth_success")) << "after " << elapsed.elapsed() << " ms";
  program.stop();  // before its keyring goes
}

// Strangers from a few addresses hold every waiting place, in each stage a
// connection waits in. A phone from another address still gets a place: the
// oldest connection of an address holding the most gives its place up (1008 once
// upgraded), with one line in the log for the run. Only as many addresses as
// there are places, holding one each, keep a newcomer out.
TEST_F(CrowdedNetworkEndToEnd, APhoneFromAnotherAddressGetsAPlaceWhenAFewAddressesHoldThemAll) {
  enum class Stage { RequestHead, Upgraded, Keyed };
  struct Case {
    const char* name;
    Stage stage;
    int addresses;
    int connectionsEach;
    bool newcomersGetIn;
  };
  const Case cases[] = {
      {"request heads trickled by 4 addresses", Stage::RequestHead, 4, 8, true},
      {"upgraded by 4 addresses", Stage::Upgraded, 4, 8, true},
      {"keyed by 4 addresses", Stage::Keyed, 4, 8, true},
      {"keyed by 16 addresses", Stage::Keyed, 16, 2, true},
      {"keyed by 32 addresses", Stage::Keyed, 32, 1, false},
  };
  constexpr int kNewcomers = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramUnderTest host;  // a fresh program for each case, its log its own
    ASSERT_NO_FATAL_FAILURE(start(host));
    const quint16 port = host.controlPort();

    std::vector<std::unique_ptr<QTcpSocket>> heads;
    std::vector<std::unique_ptr<RawWebSocketPeer>> strangers;
    for (int a = 0; a < c.addresses; ++a) {
      for (int n = 0; n < c.connectionsEach; ++n) {
        const QString address = QStringLiteral("127.0.1.%1").arg(2 + a);
        if (c.stage == Stage::RequestHead) {
          auto socket = std::make_unique<QTcpSocket>();
          ASSERT_TRUE(socket->bind(QHostAddress(address), 0));
          socket->connectToHost(QHostAddress::LocalHost, port);
          ASSERT_TRUE(waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
          socket->write("G");  // the first byte of a request head that comes a byte at a time
          heads.push_back(std::move(socket));
        } else {
          strangers.push_back(strangerFrom(port, address, c.stage == Stage::Keyed));
          ASSERT_TRUE(strangers.back()) << address.toStdString();
        }
      }
    }
    waitUntil([] { return false; }, 300ms);  // every one of them accepted

    int admitted = 0;
    std::vector<std::unique_ptr<RawWebSocketPeer>> newcomers;
    for (int i = 0; i < kNewcomers; ++i) {
      auto newcomer = strangerFrom(port, QStringLiteral("127.0.2.%1").arg(2 + i));
      if (!newcomer) continue;
      ++admitted;
      newcomers.push_back(std::move(newcomer));
    }
    for (auto& newcomer : newcomers) {
      sendAuth(*newcomer, QString());
      EXPECT_EQ(nextType(*newcomer, 5s), QStringLiteral("auth_success"));
    }
    EXPECT_EQ(admitted, c.newcomersGetIn ? kNewcomers : 0);

    // As many strangers lost their places as newcomers took them.
    const int displaced = c.newcomersGetIn ? kNewcomers : 0;
    int gone = 0;
    int closedWithPolicy = 0;
    waitUntil(
        [&] {
          gone = static_cast<int>(std::count_if(heads.begin(), heads.end(), [](const auto& s) {
            return s->state() == QAbstractSocket::UnconnectedState;
          }));
          closedWithPolicy = static_cast<int>(std::count_if(strangers.begin(), strangers.end(), [](const auto& s) {
            return s->closeCode(1ms) == 1008;
          }));
          return gone + closedWithPolicy >= displaced;
        },
        5s);
    EXPECT_EQ(gone + closedWithPolicy, displaced);
    EXPECT_EQ(host.output().count(QStringLiteral("Waiting places are full")), c.newcomersGetIn ? 1 : 0)
        << host.output().toStdString();
    host.stop();
  }
}

// Thousands of addresses that each connect and leave: the lines about them are
// bounded across all addresses, not only per address.
TEST_F(CrowdedNetworkEndToEnd, LinesAboutStrangersFromManyAddressesAreBoundedInAll) {
  ASSERT_NO_FATAL_FAILURE(start(program));
  constexpr int kAddresses = 400;
  int connected = 0;
  for (int i = 0; i < kAddresses; ++i) {
    auto stranger = strangerFrom(program.controlPort(), loopback(20, i), false);
    if (!stranger) continue;
    ++connected;
    stranger->sendText(QStringLiteral("not encrypted"));
    stranger->socket().disconnectFromHost();
  }
  EXPECT_GE(connected, kAddresses * 9 / 10);
  waitUntil([] { return false; }, 500ms);
  const QStringList lines = program.output().split(QLatin1Char('\n'));
  const auto aboutStrangers =
      std::count_if(lines.begin(), lines.end(), [](const QString& line) { return line.contains(QStringLiteral("127.20.")); });
  // "Client connected", "Dropped unencrypted message" and "Client disconnected" for each: 1,200 before.
  EXPECT_LE(aboutStrangers, 100);
  EXPECT_GE(aboutStrangers, 50) << "lines are still written";
  auto phone = std::make_unique<PhoneClient>();
  ASSERT_TRUE(phone->connectTo(program.controlPort()));
  ASSERT_TRUE(phone->handshake());
  EXPECT_TRUE(phone->auth(std::nullopt, 10s));
}

}  // namespace
}  // namespace glidex::test
