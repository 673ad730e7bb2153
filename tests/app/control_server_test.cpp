/*
 * Exercises the desktop's control server end to end over real loopback sockets opened against the
 * fixture's port. Raw TCP exchanges check the HTTP front step, and PhoneClient and
 * RawWebSocketPeer check the plain handshake, the key exchange and "auth". A monotonic clock
 * replaced through Clock::setMonotonicForTests lets the tests run the server's health check,
 * cleanup and expiry passes at exact idle times. Other cases push size, message-count and
 * connection limits, checking that only the offending connection is closed while a bystander phone
 * still gets its pong.
 */
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <utility>

#include "app/core/services/desktop/control_server.h"
#include "app/core/services/desktop/message_dispatcher.h"
#include "engine/state/uncaught_errors.h"
#include "tests/app/main_road_fixture.h"
#include "tests/support/phone_crypto.h"
#include "tests/support/raw_web_socket_peer.h"
#include "app/core/utils/address_log_limiter.h"

namespace glidex::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Adds helpers that speak to the control port below the WebSocket layer, so requests the server
// refuses before any upgrade can be checked byte for byte.
class ControlServerTest : public MainRoadFixture {
 protected:
  // Sends raw bytes to the control port and returns everything the desktop answers until it closes.
  QByteArray rawExchange(const QByteArray& request, bool untilClosed = true) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write(request);
    QByteArray answer;
    // The first wait stops at the end of the response headers or at close. With untilClosed false
    // that is all, which suits an accepted upgrade whose connection stays open.
    waitUntil([&] {
      answer += socket.readAll();
      return socket.state() == QAbstractSocket::UnconnectedState || answer.contains("\r\n\r\n");
    });
    // Refusals close the socket after their headers, so up to 500 ms more are spent collecting
    // bytes until that close.
    if (untilClosed) {
      waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
      }, milliseconds(500));
    }
    // Bytes that arrived after the loop's last check are picked up here too.
    return answer + socket.readAll();
  }

  // A minimal upgrade with a fixed key and version 13; any extra headers go before the blank line
  // that ends the request.
  static QByteArray upgradeRequest(const QByteArray& extraHeaders = {}) {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           extraHeaders + "\r\n";
  }
};

// phone() brings a client through the handshake, the key exchange and "auth"; the pong carries an
// empty object, and the device name comes from the auth step.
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

// The handshake frame goes out before any key is agreed, so it is plain JSON with the desktop's
// public key and the capability list as refreshed at connect. Until the phone replies, the client
// is listed as "Connecting..." and is not encrypted.
TEST_F(ControlServerTest, FirstFrameIsThePlainHandshakeWithCurrentCapabilities) {
  controller->capabilities = {QStringLiteral("displays"), QStringLiteral("window_move")};
  os->windowMove = true;  // what the host answers as the phone connects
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

// Every refusal is a full HTTP response with an empty body that closes the connection and
// registers no client. A blocked address gets 403 even for a request that is not an upgrade. Any
// Origin header, whatever its value and even empty, also gets 403, while a request that is not a
// GET upgrade gets 400.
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
      // Browsers send "null" for local files and sandboxed pages; extensions their own schemes.
      {"null origin", upgradeRequest("Origin: null\r\n"), false, "HTTP/1.1 403"},
      {"local file", upgradeRequest("Origin: file://\r\n"), false, "HTTP/1.1 403"},
      {"extension", upgradeRequest("Origin: chrome-extension://abcdefghijklmnop\r\n"), false, "HTTP/1.1 403"},
      {"empty origin", upgradeRequest("Origin:\r\n"), false, "HTTP/1.1 403"},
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
  // Without Sec-WebSocket-Key the request passes the front step and fails in the upgrade itself;
  // sending it twice checks that each failure is reported once.
  const QByteArray noKey = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  rawExchange(noKey);
  rawExchange(noKey);
  // The warnings may be written after rawExchange returns, so the test waits for both of them.
  waitUntil([&] { return warnings.filter("WebSocket upgrade failed for 127.0.0.1").size() == 2; });
  // The hook is cleared before the checks so it does not outlive the vector it writes to.
  engine::setUncaughtErrorHook({});
  EXPECT_TRUE(controller->connectedClients.value().empty());
  EXPECT_TRUE(uncaught.empty()) << uncaught.front();
  EXPECT_EQ(warnings.filter("WebSocket upgrade failed for 127.0.0.1").size(), 2);
}

TEST_F(ControlServerTest, UpgradeWithoutOriginIsAccepted) {
  // An upgrade with no Origin header gets 101; untilClosed is false because that connection stays
  // open.
  const QByteArray answer = rawExchange(upgradeRequest(), false);
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 101")) << answer.toStdString();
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
  // Both raw upgrades register a client even though neither sends a handshake reply.
  ASSERT_TRUE(waitUntil([&] { return controller->connectedClients.value().size() == 2; }));

  first.abort();
  ASSERT_TRUE(waitUntil([&] { return controller->connectedClients.value().size() == 1; }));
  // The predicate never holds, so this waits the full 100 ms for any close aimed at the wrong
  // socket to arrive.
  waitUntil([] { return false; }, milliseconds(100));
  EXPECT_EQ(second.state(), QAbstractSocket::ConnectedState);
  ASSERT_EQ(controller->connectedClients.value().size(), 1u);
  EXPECT_EQ(controller->connectedClients.value().front()->ip, "127.0.0.2");
}

TEST_F(ControlServerTest, BrowserOriginIsRefusedThroughARealWebSocket) {
  PhoneClient browser;
  // A real WebSocket client that sends a browser-style Origin is refused at the front step, so it
  // never connects.
  browser.connectTo(port, milliseconds(1000), QStringLiteral("http://192.168.1.5:8080"));
  EXPECT_FALSE(browser.isConnected());
  EXPECT_TRUE(controller->connectedClients.value().empty());
}

TEST_F(ControlServerTest, TwoPhonesInTheSameMillisecondGetDistinctIdsAndSeparateAuth) {
  // With the wall clock fixed, both phones are accepted in the same millisecond. The first id is
  // that millisecond and the second must differ, so authentication stored by id stays with the
  // first phone alone.
  Clock::setWallMillisForTests([] { return std::int64_t{1700000000000}; });
  auto first = phone(true);
  auto second = phone(false);
  const auto& clients = controller->connectedClients.value();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0]->id, "1700000000000");
  EXPECT_NE(clients[0]->id, clients[1]->id);
  EXPECT_TRUE(controller->authenticatedClients.contains(clients[0]->id));
  EXPECT_FALSE(controller->authenticatedClients.contains(clients[1]->id));

  // The unauthenticated phone's command is refused and logged, and it never reaches the host.
  second->send("mouse_click");
  EXPECT_TRUE(waitForLog("Blocked unauthorized command: mouse_click from 127.0.0.1"));
  EXPECT_FALSE(os->methods().contains("click"));
}

// Idle time is counted in whole seconds since lastActivity: a ping goes out from 60, and the phone
// is dropped past 120. For 120,999 ms the count is 120, so the phone is pinged and kept; at 121 s
// it is dropped without a ping.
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
    // Times are set from the accepted moment, not added up. The drop at 121 s shows that the pings
    // sent at earlier steps did not reset lastActivity.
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
  // Any message from the phone resets lastActivity, even one the dispatcher does not know. So 59 s
  // later there is no ping, though 159 s have passed since the phone was accepted.
  now += seconds(100);
  client->send("pong");  // still activity, though an unknown type
  ASSERT_TRUE(waitForLog("Unknown message type: pong"));
  now += seconds(59);
  controller->server()._healthCheckPass();
  EXPECT_TRUE(client->receivesNo("ping", milliseconds(100)));

  // While serverRunning is false the pass does nothing, so even 259 s of idle leave the phone
  // connected; the flag is set back afterwards.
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
  // Cleanup also counts whole minutes: 5 min 59.999 s counts as five and keeps the phone, while
  // six minutes drops it.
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

  // Dropping one phone releases the held button once, lets keys go and shows the cursor. The laser
  // stays on while another phone remains.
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
  // The pause lets any host calls from the repeated run arrive before they are counted.
  waitUntil([] { return false; }, milliseconds(50));
  EXPECT_FALSE(os->methods().contains("mouseUp"));
  EXPECT_EQ(os->methods().count("keyUp"), 8);
  EXPECT_TRUE(os->methods().contains("showCursor"));
  EXPECT_EQ(controller->pressedButtons.size(), 1u);
  // The repeated run still writes exactly one disconnect line.
  EXPECT_EQ(lines.filter("Client disconnected: 127.0.0.1").size(), 1);

  // When the last phone leaves, the laser is hidden and its flag cleared.
  second->close();
  ASSERT_TRUE(waitUntil([&] { return controller->connectedClients.value().empty(); }));
  waitUntil([&] { return os->methods().contains("hideLaser"); });
  EXPECT_FALSE(controller->laserOn);
  EXPECT_TRUE(os->methods().contains("hideLaser"));
}

TEST_F(ControlServerTest, PhoneLeavingDuringTheAccessibilityPromptLeavesNoGhost) {
  controller->accessibilityGranted.set(false);
  // The prompt call is held open while the phone connects and leaves; opening it afterwards must
  // not bring back the departed client or its channel.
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
  // A 1 MiB text message passes the size check but fails decryption, which only logs and keeps the
  // connection. A binary message one byte over kMaxIncomingMessageBytes closes it with
  // CloseCodeTooMuchData.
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
  // Another listener holds the control port, so every attempt fails. Four failure lines are logged
  // before the error is returned, and both the retry count and serverRunning are left reset.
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
  // Port 0 lets the system pick a free port, so this start succeeds at once.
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

  // The start is left running so the port can be freed between the first failed attempt and the
  // retry; the count is 1 at that moment and 0 once the retry succeeds.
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

TEST_F(ControlServerTest, HealthCheckPingsKeyedPhonesWaitingForTheirPassword) {
  auto now = Clock::monotonicNow();
  Clock::setMonotonicForTests([&] { return now; });
  auto keyed = phone(false);
  PhoneClient unkeyed;
  ASSERT_TRUE(unkeyed.connectTo(port));
  ASSERT_TRUE(unkeyed.waitForHandshake());
  // 61 s of idle is past the 60 s ping point. The health check covers a phone that has keyed but
  // not yet sent "auth".
  now += seconds(61);
  controller->server()._healthCheckPass();
  EXPECT_TRUE(keyed->waitFor("ping").has_value());
  // Nothing goes out in plain text: the phone without a key has only its handshake.
  waitUntil([] { return false; }, milliseconds(100));
  EXPECT_EQ(unkeyed.textFrames().size(), 1u);
}

// The text cap depends on the sender's state. Before auth, 4 KiB passes and 16 KiB closes. After
// auth, exactly kMaxTextMessageBytes passes, while 2 MiB closes whether it comes in one frame or
// in 64 KiB frames, so the cap covers the whole message. The bystander's pong shows that only the
// sender is closed.
TEST_F(ControlServerTest, ReadCapsFollowTheStateAndOnlyTheSenderIsClosed) {
  auto bystander = phone();
  struct Case {
    const char* name;
    bool authenticate;
    qsizetype characters;
    qint64 frameSize;  // what the phone's library cuts a message into
    bool closed;
  };
  const Case cases[] = {
      {"before auth: a few KiB", false, 4 * 1024, 512 * 1024, false},
      {"before auth: more", false, 16 * 1024, 512 * 1024, true},
      {"authenticated: 1 MiB of text", true, ControlServer::kMaxTextMessageBytes, 4 * 1024 * 1024, false},
      {"authenticated: one frame over 1 MiB", true, 2 * 1024 * 1024, 4 * 1024 * 1024, true},
      {"authenticated: many frames over 1 MiB", true, 2 * 1024 * 1024, 64 * 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sender = phone(c.authenticate);
    sender->socket().setOutgoingFrameSize(static_cast<quint64>(c.frameSize));
    // A run of '[' is not a valid encrypted message, so a size that passes is only dropped and the
    // connection stays usable for the ping.
    sender->sendRawText(QString(c.characters, QLatin1Char('[')));
    if (c.closed) {
      ASSERT_TRUE(sender->waitForDisconnected(seconds(10)));
      EXPECT_EQ(sender->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    } else {
      sender->send("ping");
      EXPECT_TRUE(sender->waitFor("pong").has_value());
    }
    bystander->send("ping");
    EXPECT_TRUE(bystander->waitFor("pong").has_value());
  }
}

TEST_F(ControlServerTest, PhoneKeepingTooManyMessagesWaitingIsLetGo) {
  auto bystander = phone();
  auto flooder = phone(false);
  // Its first ping waits for a due accessibility prompt, and the ones behind it for their turn.
  controller->accessibilityGranted.set(false);
  controller->lastAccessibilityPrompt.reset();
  const auto gate = os->holdNext(QStringLiteral("requestAccessibilityPermission"));
  // The loop sends kMaxUnauthenticatedMessagesInProgress + 1 pings while the first is held on the
  // prompt. That is one more than may wait, so the connection is closed with
  // CloseCodePolicyViolated.
  for (int i = 0; i <= ControlServer::kMaxUnauthenticatedMessagesInProgress; ++i) flooder->send("ping");
  ASSERT_TRUE(flooder->waitForDisconnected(seconds(5)));
  EXPECT_EQ(flooder->closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
  EXPECT_TRUE(logged("Closed the connection of 127.0.0.1: too many messages waiting"));
  bystander->send("ping");
  EXPECT_TRUE(bystander->waitFor("pong").has_value());
  // The gate is opened at the end so the held host call can finish.
  gate->open();
}

TEST_F(ControlServerTest, PhoneThatDoesNotReadIsLetGo) {
  auto bystander = phone();
  // The flooder reads slowly, keys and authenticates, then keeps asking for a 512 Ki-character
  // clipboard without reading the replies. The desktop must close it rather than keep buffering
  // replies for it.
  RawWebSocketPeer flooder;
  flooder.limitReading();
  ASSERT_TRUE(flooder.connectTo(port));
  ASSERT_TRUE(flooder.handshake());
  flooder.sendText(flooder.crypto().encryptText(QStringLiteral(R"({"type":"auth"})")));
  ASSERT_TRUE(waitUntil([&] { return controller->authenticatedClients.size() == 2; }));
  // It asks for a large clipboard again and again and never reads the answers.
  os->clipboardText = QString(512 * 1024, QLatin1Char('x'));
  QByteArray burst;
  for (int i = 0; i < 4; ++i) {
    burst += RawWebSocketPeer::frame(RawWebSocketPeer::Text,
                                     flooder.crypto().encryptText(QStringLiteral(R"({"type":"get_clipboard"})")).toUtf8());
  }
  const bool letGo = waitUntil(
      [&] {
        if (controller->connectedClients.value().size() < 2) return true;
        // A new burst of four requests is written only while the flooder's own send buffer holds
        // under 64 KiB, so the pressure stays on without the test's buffer growing.
        if (flooder.socket().bytesToWrite() < 64 * 1024) flooder.write(burst);
        return false;
      },
      seconds(30));
  EXPECT_TRUE(letGo) << "the desktop kept buffering for a phone that does not read";
  EXPECT_TRUE(logged("Closed the connection of 127.0.0.1: it does not read what it is sent"));
  bystander->send("ping");
  EXPECT_TRUE(bystander->waitFor("pong").has_value());
}

TEST_F(ControlServerTest, ConnectionsWaitingToAuthenticateAreCapped) {
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  // One from each of as many addresses as there are places: no address holds more
  // than a newcomer's, so none gives a place up.
  for (int i = 0; i < ControlServer::kMaxUnauthenticatedConnections; ++i) {
    idle.push_back(std::make_unique<QTcpSocket>());
    ASSERT_TRUE(idle.back()->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i)), 0));
    idle.back()->connectToHost(QHostAddress::LocalHost, port);
  }
  ASSERT_TRUE(waitUntil([&] {
    return std::all_of(idle.begin(), idle.end(),
                       [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; });
  }));
  // A fixed pause lets the server register every idle socket before the refused attempt.
  waitUntil([] { return false; }, milliseconds(100));
  PhoneClient refused;
  EXPECT_FALSE(refused.connectTo(port, milliseconds(1000)));
  EXPECT_TRUE(logged("Refusing connections: too many are waiting to authenticate"));
  idle.clear();
  // The closes reach the server asynchronously, so fresh probes are tried until one connects; a
  // full phone then works.
  ASSERT_TRUE(waitUntil([&] {
    PhoneClient probe;
    return probe.connectTo(port, milliseconds(500));
  }, seconds(5)));
  auto welcome = phone();
  welcome->send("ping");
  EXPECT_TRUE(welcome->waitFor("pong").has_value());
}

// A stranger on the network: a raw peer from the given loopback address, upgraded
// and (unless told otherwise) keyed; null when the desktop refuses it.
std::unique_ptr<RawWebSocketPeer> stranger(quint16 port, const char* address, bool keyed = true) {
  auto peer = std::make_unique<RawWebSocketPeer>();
  // Binding first sets the source address that the per-address limits below count.
  if (!peer->socket().bind(QHostAddress(QString::fromLatin1(address)), 0)) return nullptr;
  if (!peer->connectTo(port)) return nullptr;
  if (keyed && !peer->handshake()) return nullptr;
  return peer;
}

// Builds a ping encrypted with the peer's session key, so it is a valid message that still does
// not authenticate the peer.
QString encryptedPing(RawWebSocketPeer& peer) { return peer.crypto().encryptText(QStringLiteral(R"({"type":"ping"})")); }

// Strangers from one address that key, never authenticate and keep pinging hold
// only their share of the waiting places, and only for a bounded time.
TEST_F(ControlServerTest, StrangersFromOneAddressLeaveRoomForPhonesAndTheirPlacesRunOut) {
  auto now = std::make_shared<Clock::Monotonic>(Clock::monotonicNow());
  Clock::setMonotonicForTests([now] { return *now; });
  std::vector<std::unique_ptr<RawWebSocketPeer>> strangers;
  for (int i = 0; i < ControlServer::kMaxUnauthenticatedConnections; ++i) {
    // Peers the desktop refuses come back null and are skipped, so the vector's size is how many
    // this address was allowed.
    if (auto peer = stranger(port, "127.0.0.2")) strangers.push_back(std::move(peer));
  }
  ASSERT_EQ(strangers.size(), std::size_t{ControlServer::kMaxUnauthenticatedConnectionsPerAddress});
  // The wait counts only encrypted clients, which at this point are the strangers, until all of
  // them have keyed.
  ASSERT_TRUE(waitUntil([&] {
    const auto& clients = controller->connectedClients.value();
    return std::count_if(clients.begin(), clients.end(), [](const ClientPtr& c) { return c->encrypted; }) ==
           ControlServer::kMaxUnauthenticatedConnectionsPerAddress;
  }));
  const auto keyedAt = *now;

  auto first = phone();  // from 127.0.0.1, at once

  // 70 s on, the strangers ping on; they are still there, and so is room for a phone.
  *now += seconds(70);
  for (auto& peer : strangers) {
    peer->sendText(encryptedPing(*peer));
    EXPECT_TRUE(peer->readFrame().has_value()) << "the pong";
  }
  controller->server()._healthCheckPass();
  controller->server()._expireWaitingConnections();
  EXPECT_FALSE(stranger(port, "127.0.0.2")) << "the address still has its share";
  auto second = phone();
  second->send("ping");
  EXPECT_TRUE(second->waitFor("pong").has_value());

  // Their pings did not extend their places: two minutes after keying they are let go.
  *now = keyedAt + ControlServer::kAuthTimeout - milliseconds(1);
  controller->server()._expireWaitingConnections();
  EXPECT_FALSE(strangers.front()->closeCode(milliseconds(100)).has_value());
  *now = keyedAt + ControlServer::kAuthTimeout;
  controller->server()._expireWaitingConnections();
  for (auto& peer : strangers) EXPECT_EQ(peer->closeCode(), 1008);
  EXPECT_TRUE(logged("Closed the connection of 127.0.0.2: it did not authenticate in time"));
  // Only the two phones remain, and the first still answers.
  ASSERT_TRUE(waitUntil([&] { return controller->connectedClients.value().size() == 2; }));
  first->send("ping");
  EXPECT_TRUE(first->waitFor("pong").has_value());
  EXPECT_TRUE(stranger(port, "127.0.0.2")) << "its places are free again";
}

TEST_F(ControlServerTest, AConnectionKeysWithinTenSecondsAndOnlyOnceBeforeAuth) {
  auto now = std::make_shared<Clock::Monotonic>(Clock::monotonicNow());
  Clock::setMonotonicForTests([now] { return *now; });
  // A connection that never sends its handshake reply is closed at exactly kHandshakeReplyTimeout,
  // not 1 ms earlier.
  auto silent = stranger(port, "127.0.0.3", false);
  ASSERT_TRUE(silent);
  ASSERT_TRUE(silent->readFrame().has_value()) << "the handshake";
  *now += ControlServer::kHandshakeReplyTimeout - milliseconds(1);
  controller->server()._expireWaitingConnections();
  EXPECT_FALSE(silent->closeCode(milliseconds(100)).has_value());
  *now += milliseconds(1);
  controller->server()._expireWaitingConnections();
  EXPECT_EQ(silent->closeCode(), 1008);
  EXPECT_TRUE(logged("Closed the connection of 127.0.0.3: it did not send its handshake reply in time"));

  // A second handshake reply before "auth" is refused, not a new key.
  auto rekeying = stranger(port, "127.0.0.4");
  ASSERT_TRUE(rekeying);
  // The second reply is sent unencrypted with a fresh public key; it closes the connection instead
  // of rekeying it. An authenticated phone may do a new exchange with new keys and carry on.
  rekeying->sendText(QStringLiteral(R"({"type":"handshake_reply","publicKey":"%1"})")
                         .arg(PhoneCrypto().publicKeyBase64()));
  EXPECT_EQ(rekeying->closeCode(), 1008);
  EXPECT_TRUE(logged("Closed the connection of 127.0.0.4: a second handshake reply before \"auth\""));

  // Once authenticated, a phone may key again.
  auto keyed = phone();
  keyed->crypto() = PhoneCrypto();
  ASSERT_TRUE(keyed->handshake());
  keyed->send("ping");
  EXPECT_TRUE(keyed->waitFor("pong").has_value());
}

// The server checks the waiting places by itself, every second.
TEST_F(ControlServerTest, ALateConnectionIsLetGoByTheServersOwnCheck) {
  auto now = std::make_shared<Clock::Monotonic>(Clock::monotonicNow());
  Clock::setMonotonicForTests([now] { return *now; });
  auto silent = stranger(port, "127.0.0.3", false);
  ASSERT_TRUE(silent);
  ASSERT_TRUE(silent->readFrame().has_value()) << "the handshake";
  *now += ControlServer::kHandshakeReplyTimeout;
  EXPECT_EQ(silent->closeCode(seconds(10)), 1008);
}

TEST_F(ControlServerTest, BeforeAuthAConnectionHasASmallBudget) {
  struct Case {
    const char* name;
    int messages;
    qsizetype characters;
    bool closed;
  };
  // The handshake reply is the first message of the budget.
  const Case cases[] = {
      {"messages within the budget", ControlServer::kUnauthenticatedMessageBudget - 2, 10, false},
      {"one message too many", ControlServer::kUnauthenticatedMessageBudget, 10, true},
      {"bytes past the budget", 5, 7 * 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = stranger(port, "127.0.0.5");
    ASSERT_TRUE(peer);
    for (int i = 0; i < c.messages; ++i) peer->sendText(QString(c.characters, QLatin1Char('x')));
    if (c.closed) {
      EXPECT_EQ(peer->closeCode(), 1008);
      continue;
    }
    // Its last message ("auth") still passes, and once authenticated the budget is gone.
    peer->sendText(peer->crypto().encryptText(QStringLiteral(R"({"type":"auth"})")));
    ASSERT_TRUE(peer->readFrame().has_value()) << "auth_success";
    // After auth, three times the budget of pings must all be answered.
    for (int i = 0; i < 3 * ControlServer::kUnauthenticatedMessageBudget; ++i) peer->sendText(encryptedPing(*peer));
    for (int i = 0; i < 3 * ControlServer::kUnauthenticatedMessageBudget; ++i) {
      ASSERT_TRUE(peer->readFrame().has_value()) << "pong " << i;
    }
  }
}

TEST_F(ControlServerTest, LogLinesAboutStrangersAreLimitedPerAddress) {
  auto now = std::make_shared<Clock::Monotonic>(Clock::monotonicNow());
  Clock::setMonotonicForTests([now] { return *now; });
  const auto linesAbout = [this](const QString& address) { return lines.filter(address).size(); };
  auto noisy = stranger(port, "127.0.0.6");
  ASSERT_TRUE(noisy);
  for (int i = 0; i < 30; ++i) noisy->sendText(QStringLiteral("not encrypted"));
  noisy->sendText(encryptedPing(*noisy));
  ASSERT_TRUE(noisy->readFrame().has_value()) << "the pong: everything before it was handled";
  // "Client connected", the session, then 30 failed decryptions: 10 lines written.
  EXPECT_EQ(linesAbout(QStringLiteral("127.0.0.6")), AddressLogLimiter::kLinesPerWindow);

  // Other addresses and authenticated phones are not held back.
  auto quiet = stranger(port, "127.0.0.7");
  ASSERT_TRUE(quiet);
  quiet->sendText(QStringLiteral("not encrypted"));
  EXPECT_TRUE(waitForLog("Failed to decrypt message from 127.0.0.7"));
  auto client = phone();
  // Fifteen unknown-type lines, more than one window allows for a stranger, all reach the log for
  // the authenticated phone.
  for (int i = 0; i < 15; ++i) client->send(QStringLiteral("no_such_type_%1").arg(i));
  EXPECT_TRUE(waitForLog("Unknown message type: no_such_type_14"));

  *now += AddressLogLimiter::kWindow;
  controller->server()._expireWaitingConnections();
  EXPECT_TRUE(logged("Dropped 22 log lines about unauthenticated connections from 127.0.0.6"));
  EXPECT_FALSE(logged("log lines about unauthenticated connections from 127.0.0.7"));
}

// Binary messages (file chunks) up to 16 MiB pass after "auth", however the phone's
// library cuts them into frames.
TEST_F(ControlServerTest, LargeBinaryMessagesPassInOneFrameOrMany) {
  auto client = phone();
  // The largest in one frame: the program's small read buffer grows for it.
  for (const auto& [messageSize, frameSize] : {std::pair{ControlServer::kMaxIncomingMessageBytes, quint64{32} * 1024 * 1024},
                                               std::pair{qint64{4} * 1024 * 1024, quint64{64} * 1024}}) {
    SCOPED_TRACE(frameSize);
    client->socket().setOutgoingFrameSize(frameSize);
    client->sendRawBinary(QByteArray(messageSize, '\x5a'));
    client->send("ping");
    EXPECT_TRUE(client->waitFor("pong", seconds(10)).has_value());
  }
  EXPECT_TRUE(client->isConnected());
  // The bound itself holds in one frame too.
  client->socket().setOutgoingFrameSize(quint64{32} * 1024 * 1024);
  // One byte over the bound in a single frame closes the connection with CloseCodeTooMuchData.
  client->sendRawBinary(QByteArray(ControlServer::kMaxIncomingMessageBytes + 1, '\0'));
  ASSERT_TRUE(client->waitForDisconnected(seconds(10)));
  EXPECT_EQ(client->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
}

}  // namespace
}  // namespace glidex::test
