/*
 * Starts the real program afresh for each test and drives it over its control port. keyedPhone
 * connects a phone and waits for the program's handshake before answering it, so tests start from
 * a phone that has done the handshake but not yet "auth". One test follows the normal road:
 * handshake, ping before and after auth, then real commands. The other sends a plain HTTP request,
 * a connection with a web page's origin, and malformed frames, then checks that a ping is still
 * answered and the process is still running.
 */
#include <gtest/gtest.h>

#include <QTcpSocket>
#include <chrono>
#include <memory>

#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"

namespace glidex::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The real program, headless, on loopback ports with its own home.
class MainRoadEndToEnd : public ::testing::Test {
 protected:
  // Each test gets its own program; clients may only connect once the control port is known.
  void SetUp() override {
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForControlPort());
  }

  // A phone that has completed the handshake, or a skip when the program is not that far yet.
  std::unique_ptr<PhoneClient> keyedPhone() {
    auto phone = std::make_unique<PhoneClient>();
    EXPECT_TRUE(phone->connectTo(program.controlPort()));
    // The program speaks first. Returning null when its handshake never arrives lets callers fail
    // with a message instead of dereferencing a broken phone.
    if (!phone->waitForHandshake(seconds(10))) return nullptr;
    EXPECT_TRUE(phone->handshake(QStringLiteral("E2E Phone")));
    return phone;
  }

  ProgramUnderTest program;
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
  // Before auth, get_displays gets no answer within 300 ms, while ping above was still served.
  EXPECT_TRUE(phone->receivesNo("displays", milliseconds(300)));

  // Reading the stored password needs a session bus, so the auth part of this test runs only under
  // a test session.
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

  // The pong after the move shows the move was handled without the connection being closed.
  phone->send("mouse_move", engine::Value{{"dx", 3}, {"dy", 4}});
  phone->send("ping");
  EXPECT_TRUE(phone->waitFor("pong").has_value());
  EXPECT_TRUE(phone->isConnected());
}

TEST_F(MainRoadEndToEnd, RefusalsAndBadInputNeverTakeTheProgramDown) {
  QTcpSocket plain;
  plain.connectToHost(QHostAddress::LocalHost, program.controlPort());
  ASSERT_TRUE(plain.waitForConnected(2000));
  // A bare HTTP request with no WebSocket upgrade; the reply is collected until the header ends
  // and must carry a 4xx status.
  plain.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  QByteArray answer;
  waitUntil([&] {
    answer += plain.readAll();
    return answer.contains("\r\n\r\n");
  });
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 4")) << answer.toStdString();

  PhoneClient browser;
  // A connection that presents a web page's origin is refused.
  EXPECT_FALSE(browser.connectTo(program.controlPort(), seconds(2), QStringLiteral("https://example.com")));

  auto phone = keyedPhone();
  if (!phone) GTEST_FAIL() << "no handshake arrived from the program";
  // Four malformed frames in a row: plain text, text with a colon, encrypted text that is a JSON
  // array, and raw binary bytes.
  phone->sendRawText(QStringLiteral("garbage"));
  phone->sendRawText(QStringLiteral("AAAA:AAAA"));
  phone->sendEncrypted(QStringLiteral("[1,2,3]"));
  phone->sendRawBinary(QByteArray(100, '\x01'));
  phone->send("ping");
  EXPECT_TRUE(phone->waitFor("pong").has_value());
  EXPECT_EQ(program.process().state(), QProcess::Running);
}

}  // namespace
}  // namespace glidex::test
