#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <chrono>
#include <memory>

#include "tests/support/phone_client.h"

namespace glidex::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

quint16 freeTcpPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

quint16 freeUdpPort() {
  QUdpSocket probe;
  probe.bind(QHostAddress::LocalHost, 0);
  return probe.localPort();
}

// The real program, headless, on loopback ports with its own home.
class MainRoadEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString binary = qEnvironmentVariable("GLIDEX_BIN_DIR") + QStringLiteral("/VantorHost");
    if (!QFileInfo(binary).isExecutable()) GTEST_FAIL() << "VantorHost not built at " << binary.toStdString();
    ASSERT_TRUE(home.isValid());
    port = freeTcpPort();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("GLIDEX_CONTROL_PORT"), QString::number(port));
    env.insert(QStringLiteral("GLIDEX_STREAM_PORT"), QString::number(freeTcpPort()));
    env.insert(QStringLiteral("GLIDEX_PRESENCE_PORT"), QString::number(freeUdpPort()));
    env.insert(QStringLiteral("GLIDEX_LOCAL_ADDRESSES"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("GLIDEX_CRASH_DIR"), home.path() + QStringLiteral("/crash"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(binary, {});
    ASSERT_TRUE(program.waitForStarted(5000));

    const bool listening = waitUntil(
        [&] {
          QTcpSocket probe;
          probe.connectToHost(QHostAddress::LocalHost, port);
          return probe.waitForConnected(50);
        },
        seconds(15));
    if (!listening) GTEST_FAIL() << "the program never opened its control port";
  }

  void TearDown() override {
    if (program.state() != QProcess::NotRunning) {
      program.terminate();
      if (!program.waitForFinished(3000)) {
        program.kill();
        program.waitForFinished(3000);
      }
    }
  }

  // A phone that has completed the handshake, or a skip when the program is not that far yet.
  std::unique_ptr<PhoneClient> keyedPhone() {
    auto phone = std::make_unique<PhoneClient>();
    EXPECT_TRUE(phone->connectTo(port));
    if (!phone->waitForHandshake(seconds(10))) return nullptr;
    EXPECT_TRUE(phone->handshake(QStringLiteral("E2E Phone")));
    return phone;
  }

  QTemporaryDir home;
  QProcess program;
  quint16 port = 0;
};

TEST_F(MainRoadEndToEnd, PhoneCompletesHandshakeAuthPingAndCommands) {
  auto phone = keyedPhone();
  if (!phone) GTEST_FAIL() << "no handshake arrived from the program";
  const auto handshake = phone->waitForHandshake();
  ASSERT_TRUE(handshake);
  EXPECT_EQ((*handshake)["publicKey"].get<std::string>().size(), 44u);
  EXPECT_TRUE((*handshake)["caps"].is_array());

  // Before "auth" only ping and pong are served.
  phone->send("ping");
  EXPECT_TRUE(phone->waitFor("pong").has_value());
  phone->send("get_displays");
  EXPECT_TRUE(phone->receivesNo("displays", milliseconds(300)));

  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    // No Secret Service: the stored password cannot be read, so every "auth" fails.
    EXPECT_FALSE(phone->auth(std::nullopt, seconds(15)));
    EXPECT_TRUE(phone->isConnected());
    GTEST_SKIP() << "no Secret Service session (run under scripts/with-test-session.sh)";
  }
  ASSERT_TRUE(phone->auth(std::nullopt, seconds(15)));
  phone->send("ping");
  const auto pong = phone->waitForEnvelope("pong");
  ASSERT_TRUE(pong);
  EXPECT_TRUE((*pong)["timestamp"].is_number_integer());

  phone->send("get_displays");
  const auto displays = phone->waitFor("displays", seconds(10));
  ASSERT_TRUE(displays);
  EXPECT_TRUE((*displays)["displays"].is_array());

  phone->send("mouse_move", engine::Value{{"dx", 3}, {"dy", 4}});
  phone->send("ping");
  EXPECT_TRUE(phone->waitFor("pong").has_value());
  EXPECT_TRUE(phone->isConnected());
}

TEST_F(MainRoadEndToEnd, RefusalsAndBadInputNeverTakeTheProgramDown) {
  QTcpSocket plain;
  plain.connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(plain.waitForConnected(2000));
  plain.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  QByteArray answer;
  waitUntil([&] {
    answer += plain.readAll();
    return answer.contains("\r\n\r\n");
  });
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 4")) << answer.toStdString();

  PhoneClient browser;
  EXPECT_FALSE(browser.connectTo(port, seconds(2), QStringLiteral("https://example.com")));

  auto phone = keyedPhone();
  if (!phone) GTEST_FAIL() << "no handshake arrived from the program";
  phone->sendRawText(QStringLiteral("garbage"));
  phone->sendRawText(QStringLiteral("AAAA:AAAA"));
  phone->sendEncrypted(QStringLiteral("[1,2,3]"));
  phone->sendRawBinary(QByteArray(100, '\x01'));
  phone->send("ping");
  EXPECT_TRUE(phone->waitFor("pong").has_value());
  EXPECT_EQ(program.state(), QProcess::Running);
}

}  // namespace
}  // namespace glidex::test
