#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>

#include "app/core/services/desktop/control_server.h"
#include "app/core/services/desktop/message_dispatcher.h"
#include "engine/state/uncaught_errors.h"
#include "tests/app/main_road_fixture.h"

namespace glidex::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class ControlServerTest : public MainRoadFixture {
 protected:
  // Sends raw bytes to the control port and returns everything the desktop answers until it closes.
  QByteArray rawExchange(const QByteArray& request, bool untilClosed = true) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write(request);
    QByteArray answer;
    waitUntil([&] {
      answer += socket.readAll();
      return socket.state() == QAbstractSocket::UnconnectedState || answer.contains("\r\n\r\n");
    });
    if (untilClosed) {
      waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
      }, milliseconds(500));
    }
    return answer + socket.readAll();
  }

  static QByteArray upgradeRequest(const QByteArray& extraHeaders = {}) {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           extraHeaders + "\r\n";
  }
};

TEST_F(ControlServerTest, PhoneCompletesHandshakeAuthAndPing) {
  auto client = phone();
  client->send("ping");
  const auto pong = client->waitFor("pong");
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(*pong, engine::Value::object());
  ASSERT_TRUE(onlyClient());
  EXPECT_EQ(onlyClient()->deviceName, "Test Phone");
  EXPECT_EQ(onlyClient()->ip, "127.0.0.1");
  EXPECT_TRUE(logged("Client connected: 127.0.0.1"));
  EXPECT_TRUE(logged("🔒 E2EE Session established with 127.0.0.1"));
}

TEST_F(ControlServerTest, FirstFrameIsThePlainHandshakeWithCurrentCapabilities) {
  controller->capabilities = {QStringLiteral("displays"), QStringLiteral("window_move")};
  PhoneClient client;
  ASSERT_TRUE(client.connectTo(port));
  ASSERT_TRUE(client.waitForHandshake().has_value());
  ASSERT_FALSE(client.textFrames().empty());
  const QString& first = client.textFrames().front();
  const auto handshake = engine::Value::parse(first.toStdString());
  const std::string key = handshake["publicKey"].get<std::string>();
  EXPECT_EQ(key.size(), 44u);
  EXPECT_EQ(first.toStdString(),
            R"({"type":"handshake","publicKey":")" + key + R"(","caps":["displays","window_move"]})");
  ASSERT_TRUE(onlyClient());
  EXPECT_EQ(onlyClient()->deviceName, "Connecting...");
  EXPECT_FALSE(onlyClient()->encrypted);
}

TEST_F(ControlServerTest, FrontStepRefusesWhatIsNotAPhoneUpgrade) {
  struct Case {
    const char* name;
    QByteArray request;
    bool blockLoopback;
    QByteArray expectedStatus;
  };
  const Case cases[] = {
      {"blocked address", upgradeRequest(), true, "HTTP/1.1 403"},
      {"blocked address, plain request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, "HTTP/1.1 403"},
      {"browser page over http", upgradeRequest("Origin: http://evil.example\r\n"), false, "HTTP/1.1 403"},
      {"browser page over https", upgradeRequest("Origin: HTTPS://evil.example\r\n"), false, "HTTP/1.1 403"},
      {"plain HTTP", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, "HTTP/1.1 400"},
      {"not HTTP at all", "hello there\r\n\r\n", false, "HTTP/1.1 400"},
      {"POST with upgrade headers", "POST / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false,
       "HTTP/1.1 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller->blockedIps.set(c.blockLoopback ? QStringList{QStringLiteral("127.0.0.1")} : QStringList{});
    const QByteArray answer = rawExchange(c.request);
    EXPECT_TRUE(answer.startsWith(c.expectedStatus)) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith("Content-Length: 0\r\nConnection: close\r\n\r\n")) << "the body must be empty";
    EXPECT_TRUE(controller->connectedClients.value().empty());
  }
  EXPECT_TRUE(logged("Blocked IP tried to connect: 127.0.0.1"));
}

// A peer refuses its own upgrade at will: a warning line, never a crash report.
TEST_F(ControlServerTest, FailedUpgradeCreatesNoClientAndIsLoggedAsAWarning) {
  std::vector<std::string> uncaught;
  engine::setUncaughtErrorHook([&](std::exception_ptr error) { uncaught.push_back(engine::describeException(error)); });
  const QByteArray noKey = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  rawExchange(noKey);
  rawExchange(noKey);
  waitUntil([&] { return warnings.filter("WebSocket upgrade failed for 127.0.0.1").size() == 2; });
  engine::setUncaughtErrorHook({});
  EXPECT_TRUE(controller->connectedClients.value().empty());
  EXPECT_TRUE(uncaught.empty()) << uncaught.front();
  EXPECT_EQ(warnings.filter("WebSocket upgrade failed for 127.0.0.1").size(), 2);
}

TEST_F(ControlServerTest, UpgradeWithoutWebOriginIsAccepted) {
  for (const QByteArray& origin : {QByteArray(), QByteArray("Origin: null\r\n"), QByteArray("Origin: app://x\r\n")}) {
    SCOPED_TRACE(origin.toStdString());
    const QByteArray answer = rawExchange(upgradeRequest(origin), false);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 101")) << answer.toStdString();
  }
}

TEST_F(ControlServerTest, UpgradesFromTwoAddressesWithTheSamePortStayApart) {
  // Two phones on different addresses may well use the same source port.
  QTcpSocket first;
  QTcpSocket second;
  ASSERT_TRUE(first.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
  ASSERT_TRUE(second.bind(QHostAddress(QStringLiteral("127.0.0.2")), first.localPort()));
  first.connectToHost(QHostAddress::LocalHost, port);
  second.connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(waitUntil([&] {
    return first.state() == QAbstractSocket::ConnectedState && second.state() == QAbstractSocket::ConnectedState;
  }));
  first.write(upgradeRequest());
  second.write(upgradeRequest());
  ASSERT_TRUE(waitUntil([&] { return controller->connectedClients.value().size() == 2; }));

  first.abort();
  ASSERT_TRUE(waitUntil([&] { return controller->connectedClients.value().size() == 1; }));
  waitUntil([] { return false; }, milliseconds(100));
  EXPECT_EQ(second.state(), QAbstractSocket::ConnectedState);
  ASSERT_EQ(controller->connectedClients.value().size(), 1u);
  EXPECT_EQ(controller->connectedClients.value().front()->ip, "127.0.0.2");
}

TEST_F(ControlServerTest, BrowserOriginIsRefusedThroughARealWebSocket) {
  PhoneClient browser;
  browser.connectTo(port, milliseconds(1000), QStringLiteral("http://192.168.1.5:8080"));
  EXPECT_FALSE(browser.isConnected());
  EXPECT_TRUE(controller->connectedClients.value().empty());
}

TEST_F(ControlServerTest, TwoPhonesInTheSameMillisecondGetDistinctIdsAndSeparateAuth) {
  Clock::setWallMillisForTests([] { return std::int64_t{1700000000000}; });
  auto first = phone(true);
  auto second = phone(false);
  const auto& clients = controller->connectedClients.value();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0]->id, "1700000000000");
  EXPECT_NE(clients[0]->id, clients[1]->id);
  EXPECT_TRUE(controller->authenticatedClients.contains(clients[0]->id));
  EXPECT_FALSE(controller->authenticatedClients.contains(clients[1]->id));

  second->send("mouse_click");
  EXPECT_TRUE(waitForLog("Blocked unauthorized command: mouse_click from 127.0.0.1"));
  EXPECT_FALSE(os->methods().contains("click"));
}

TEST_F(ControlServerTest, HealthCheckPingsFromSixtySecondsAndDropsAfterTwoMinutes) {
  auto now = Clock::monotonicNow();
  Clock::setMonotonicForTests([&] { return now; });
  auto client = phone();
  const auto accepted = onlyClient()->lastActivity;

  struct Step {
    milliseconds idle;
    bool ping;
    bool dropped;
  };
  const Step steps[] = {
      {milliseconds(59'999), false, false},  // 59 whole seconds
      {seconds(60), true, false},
      {milliseconds(120'999), true, false},  // 120 whole seconds still pings
      {seconds(121), false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.idle.count());
    now = accepted + step.idle;
    controller->server()._healthCheckPass();
    if (step.ping) {
      EXPECT_TRUE(client->waitFor("ping").has_value());
    } else {
      EXPECT_TRUE(client->receivesNo("ping", milliseconds(100)));
    }
    if (step.dropped) {
      EXPECT_TRUE(client->waitForDisconnected());
      EXPECT_TRUE(controller->connectedClients.value().empty());
    }
  }
}

TEST_F(ControlServerTest, ActivityResetsIdleTimeAndHealthCheckSleepsWhileStopped) {
  auto now = Clock::monotonicNow();
  Clock::setMonotonicForTests([&] { return now; });
  auto client = phone();
  now += seconds(100);
  client->send("pong");  // still activity, though an unknown type
  ASSERT_TRUE(waitForLog("Unknown message type: pong"));
  now += seconds(59);
  controller->server()._healthCheckPass();
  EXPECT_TRUE(client->receivesNo("ping", milliseconds(100)));

  controller->serverRunning.set(false);
  now += seconds(200);
  controller->server()._healthCheckPass();
  EXPECT_TRUE(client->isConnected());
  controller->serverRunning.set(true);
}

TEST_F(ControlServerTest, CleanupDropsPhonesIdleMoreThanFiveWholeMinutes) {
  auto now = Clock::monotonicNow();
  Clock::setMonotonicForTests([&] { return now; });
  auto client = phone();
  const auto accepted = onlyClient()->lastActivity;
  now = accepted + milliseconds(5 * 60'000 + 59'999);  // five whole minutes
  controller->server()._cleanupInactiveClients();
  EXPECT_FALSE(client->waitForDisconnected(milliseconds(100)));
  now = accepted + std::chrono::minutes(6);
  controller->server()._cleanupInactiveClients();
  EXPECT_TRUE(client->waitForDisconnected());
}

TEST_F(ControlServerTest, DisconnectReleasesHeldInputDesktopWideAndLaserWithTheLast) {
  auto first = phone();
  auto second = phone();
  ASSERT_EQ(controller->connectedClients.value().size(), 2u);
  const ClientPtr firstClient = controller->connectedClients.value()[0];
  controller->pressedButtons = {QStringLiteral("left")};
  controller->laserOn = true;
  os->clearCalls();

  controller->server().disconnectClient(firstClient);
  EXPECT_TRUE(first->waitForDisconnected());
  waitUntil([&] { return os->methods().contains("mouseUp"); });
  EXPECT_EQ(os->methods().count("mouseUp"), 1);
  EXPECT_TRUE(os->methods().contains("keyUp"));
  EXPECT_TRUE(os->methods().contains("showCursor"));
  EXPECT_FALSE(os->methods().contains("hideLaser"));
  EXPECT_TRUE(controller->laserOn);
  EXPECT_TRUE(controller->pressedButtons.empty());

  // The other phone presses again; a repeated run for the first must not let go
  // of its button, only show the cursor and let the modifiers go again.
  controller->pressedButtons = {QStringLiteral("left")};
  os->clearCalls();
  lines.clear();
  controller->server()._handleDisconnect(firstClient);
  waitUntil([] { return false; }, milliseconds(50));
  EXPECT_FALSE(os->methods().contains("mouseUp"));
  EXPECT_EQ(os->methods().count("keyUp"), 8);
  EXPECT_TRUE(os->methods().contains("showCursor"));
  EXPECT_EQ(controller->pressedButtons.size(), 1u);
  EXPECT_EQ(lines.filter("Client disconnected: 127.0.0.1").size(), 1);

  second->close();
  ASSERT_TRUE(waitUntil([&] { return controller->connectedClients.value().empty(); }));
  waitUntil([&] { return os->methods().contains("hideLaser"); });
  EXPECT_FALSE(controller->laserOn);
  EXPECT_TRUE(os->methods().contains("hideLaser"));
}

TEST_F(ControlServerTest, PhoneLeavingDuringTheAccessibilityPromptLeavesNoGhost) {
  controller->accessibilityGranted.set(false);
  const auto gate = os->holdNext(QStringLiteral("requestAccessibilityPermission"));
  {
    PhoneClient client;
    ASSERT_TRUE(client.connectTo(port));
    ASSERT_TRUE(waitUntil([&] { return controller->connectedClients.value().size() == 1; }));
    client.close();
    ASSERT_TRUE(client.waitForDisconnected());
  }
  EXPECT_TRUE(waitUntil([&] { return controller->connectedClients.value().empty(); }));
  gate->open();
  waitUntil([] { return false; }, milliseconds(50));
  EXPECT_TRUE(controller->connectedClients.value().empty());
  EXPECT_TRUE(controller->clientChannels.empty());
}

TEST_F(ControlServerTest, OversizedMessageClosesButLargeGarbageIsDroppedAndConnectionKept) {
  auto client = phone();
  client->sendRawText(QString(1 << 20, QLatin1Char('x')));
  EXPECT_TRUE(waitForLog("Failed to decrypt message from 127.0.0.1"));
  client->send("ping");
  EXPECT_TRUE(client->waitFor("pong").has_value());

  client->sendRawBinary(QByteArray(ControlServer::kMaxIncomingMessageBytes + 1, '\0'));
  ASSERT_TRUE(client->waitForDisconnected(seconds(10)));
  EXPECT_EQ(client->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
  EXPECT_TRUE(waitUntil([&] { return controller->connectedClients.value().empty(); }));
}

TEST_F(ControlServerTest, StartRetriesFourTimesThenFailsAndResetsTheCount) {
  finishTask(controller->stopServer());
  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress::AnyIPv4, 0));
  RuntimeConfig::current().controlPort = squatter.serverPort();
  RuntimeConfig::current().timeScale = 1000;  // 2 s between attempts becomes 2 ms

  const auto error = finishTask(controller->server().startServer());
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("Failed to start server"), std::string::npos);
  EXPECT_EQ(lines.filter("Failed to start server: ").size(), 4);
  EXPECT_EQ(controller->startRetryCount, 0);
  EXPECT_FALSE(controller->serverRunning.value());

  // A later start that succeeds after a failure leaves the count at zero too.
  lines.clear();
  squatter.close();
  RuntimeConfig::current().controlPort = 0;
  EXPECT_FALSE(finishTask(controller->server().startServer()).has_value());
  EXPECT_TRUE(controller->serverRunning.value());
  EXPECT_EQ(controller->startRetryCount, 0);
  EXPECT_TRUE(logged("Glidex server started on port "));
}

// A start that fails and then succeeds on a retry leaves the count at zero, so a
// later failing start gets all its attempts again.
TEST_F(ControlServerTest, ASuccessfulRetryResetsTheRetryCount) {
  finishTask(controller->stopServer());
  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress::AnyIPv4, 0));
  RuntimeConfig::current().controlPort = squatter.serverPort();
  RuntimeConfig::current().timeScale = 10;  // 2 s between attempts becomes 200 ms
  lines.clear();

  auto starting = controller->server().startServer();
  ASSERT_TRUE(waitForLog("Failed to start server: "));
  EXPECT_EQ(controller->startRetryCount, 1);
  squatter.close();
  EXPECT_FALSE(finishTask(std::move(starting)).has_value());
  EXPECT_TRUE(controller->serverRunning.value());
  EXPECT_EQ(controller->startRetryCount, 0);
}

// The accessibility prompt runs before the handshake: with the request unanswered
// the phone gets nothing, and its handshake follows the answer.
TEST_F(ControlServerTest, TheHandshakeWaitsForTheAccessibilityPrompt) {
  controller->accessibilityGranted.set(false);
  const auto gate = os->holdNext(QStringLiteral("requestAccessibilityPermission"));
  PhoneClient client;
  ASSERT_TRUE(client.connectTo(port));
  ASSERT_TRUE(waitUntil([&] { return os->methods().contains("requestAccessibilityPermission"); }));
  EXPECT_FALSE(client.waitForHandshake(milliseconds(300)).has_value());
  gate->open();
  EXPECT_TRUE(client.waitForHandshake().has_value());
}

}  // namespace
}  // namespace glidex::test
