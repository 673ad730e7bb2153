/*
 * Drives the message dispatcher end to end through MainRoadFixture. Phones connect, exchange keys,
 * optionally authenticate, then send encrypted typed messages. The fake control service records
 * the desktop calls these cause, and captured log lines show what was dropped, blocked or refused.
 * The tests cover connection stages, password rules, AuthThrottle's per-address and cross-address
 * limits, the dispatch table's aliases and data defaults, replies, bad input, log escaping, and
 * command order around the accessibility prompt. Many tests send a ping and wait for its pong to
 * know that earlier messages have been handled. Plain AuthThrottle tests reset the clock
 * themselves, since they have no fixture tear-down.
 */
#include "app/core/services/desktop/message_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tests/app/main_road_fixture.h"
#include "tests/support/raw_web_socket_peer.h"

namespace glidex::test {
namespace {

using std::chrono::milliseconds;

class MessageDispatcherTest : public MainRoadFixture {};

engine::Value json(const char* text) { return engine::Value::parse(text); }

TEST_F(MessageDispatcherTest, StagesUnkeyedKeyedAuthenticated) {
  PhoneClient client;
  ASSERT_TRUE(client.connectTo(port));
  // The desktop speaks first with its handshake, before any message from the phone.
  ASSERT_TRUE(client.waitForHandshake());

  // Unkeyed: anything but the handshake reply is dropped, a spaced reply included.
  client.sendRawText(QStringLiteral(R"({"type":"ping"})"));
  EXPECT_TRUE(waitForLog("Dropped unencrypted message from 127.0.0.1"));
  // Clearing the log keeps the next wait from matching the first drop's line.
  lines.clear();
  // The space after "type": makes this an ordinary unencrypted message, so it is dropped and no
  // key is set.
  client.sendRawText(QStringLiteral(R"({"type": "handshake_reply","publicKey":"%1"})")
                         .arg(client.crypto().publicKeyBase64()));
  EXPECT_TRUE(waitForLog("Dropped unencrypted message from 127.0.0.1"));
  EXPECT_FALSE(onlyClient()->encrypted);

  // Keyed (a reply without a name), not authenticated: only ping and pong pass.
  ASSERT_TRUE(client.handshake(std::nullopt));
  client.send("ping");
  EXPECT_TRUE(client.waitFor("pong").has_value());
  EXPECT_EQ(onlyClient()->deviceName, "Mobile Device");
  client.send("mouse_click");
  EXPECT_TRUE(waitForLog("Blocked unauthorized command: mouse_click from 127.0.0.1"));
  // A pong from the phone gets past the gate before auth but has no handler, so it is logged as
  // unknown rather than blocked.
  client.send("pong");
  EXPECT_TRUE(waitForLog("Unknown message type: pong"));
  // The blocked click never reached the desktop.
  EXPECT_FALSE(os->methods().contains("click"));

  ASSERT_TRUE(client.auth());
  client.send("mouse_click");
  EXPECT_TRUE(waitUntil([&] { return os->methods().contains("click"); }));
}

TEST_F(MessageDispatcherTest, AuthRules) {
  // No password stored: any password, or none at all, succeeds.
  EXPECT_TRUE(phone(false)->auth(QStringLiteral("whatever")));
  EXPECT_TRUE(phone(false)->auth(std::nullopt));

  setPassword(QStringLiteral("s3cret"));
  auto client = phone(false);
  EXPECT_FALSE(client->auth(QStringLiteral("wrong")));
  EXPECT_FALSE(client->auth(std::nullopt));
  // A prefix of the password fails, so the whole text must match.
  EXPECT_FALSE(client->auth(QStringLiteral("s3cre")));
  // A wrong password does not close the connection.
  EXPECT_TRUE(client->isConnected());
  EXPECT_TRUE(client->auth(QStringLiteral("s3cret")));

  // A later wrong "auth" does not undo the earlier success.
  EXPECT_FALSE(client->auth(QStringLiteral("wrong")));
  client->send("mouse_double_click");
  EXPECT_TRUE(waitUntil([&] { return os->methods().contains("doubleClick"); }));
}

TEST_F(MessageDispatcherTest, AuthWaitsForThePasswordAndFailsWhenTheStoreIsUnreadable) {
  // Frozen time: the unreadable password is not read again meanwhile.
  Clock::setMonotonicForTests([frozen = Clock::monotonicNow()] { return frozen; });
  // With an unreadable store, auth fails whether the password is missing or empty.
  settings->passwordState.set(SettingsController::PasswordState::Unreadable);
  auto client = phone(false);
  EXPECT_FALSE(client->auth(std::nullopt));
  EXPECT_FALSE(client->auth(QString()));

  settings->passwordState.set(SettingsController::PasswordState::Loading);
  client->send("auth", engine::Value{{"password", "pw"}});
  // While the state is Loading, an auth gets no answer; it waits.
  EXPECT_TRUE(client->receivesNo("auth_success", milliseconds(100)));
  auto leaving = phone(false);
  leaving->send("auth", engine::Value{{"password", "pw"}});
  // The newest connection is taken from the back of the list.
  const QString leavingId = controller->connectedClients.value().back()->id;
  leaving->close();
  // Wait until the leaving phone's connection is gone, so only the waiting one is left.
  ASSERT_TRUE(waitUntil([&] { return controller->connectedClients.value().size() == 1; }));
  setPassword(QStringLiteral("pw"));
  // Loading the password wakes the auth that was waiting, and the right password succeeds.
  EXPECT_TRUE(client->waitFor("auth_success").has_value());
  // The pause gives the departed phone's waiting auth time to finish, had it gone on to mark that
  // phone.
  waitUntil([] { return false; }, milliseconds(100));
  EXPECT_FALSE(controller->authenticatedClients.contains(leavingId)) << "a phone that left is not authenticated";
}

// Guessing is slowed per address: after five wrong passwords, attempts are refused
// without comparing for 1 s, doubling with each further wrong one up to 60 s.
TEST_F(MessageDispatcherTest, WrongPasswordsHoldTheAddressBackForADoublingDelay) {
  // Shared with the clock, which the fixture's tear-down still reads.
  auto now = std::make_shared<Clock::Monotonic>(Clock::monotonicNow());
  Clock::setMonotonicForTests([now] { return *now; });
  setPassword(QStringLiteral("s3cret"));
  auto client = phone(false);
  // The first five wrong passwords are compared and simply fail.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(client->auth(QStringLiteral("guess")));
  EXPECT_FALSE(client->auth(QStringLiteral("s3cret"))) << "held back for 1 s";
  auto other = phone(false);  // the same address: held back too
  EXPECT_FALSE(other->auth(QStringLiteral("s3cret")));

  *now += std::chrono::seconds(1);
  // The one-second hold has ended, so this guess is compared; as the sixth wrong one it doubles
  // the hold to 2 s.
  EXPECT_FALSE(client->auth(QStringLiteral("guess")));  // the sixth wrong one: 2 s
  *now += milliseconds(1999);
  // At 1999 ms the 2 s hold still refuses even the right password; one more millisecond ends it.
  EXPECT_FALSE(client->auth(QStringLiteral("s3cret")));
  *now += milliseconds(1);
  EXPECT_TRUE(client->auth(QStringLiteral("s3cret")));

  // The success starts the count again: four wrong ones hold nothing back.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(other->auth(QStringLiteral("guess")));
  EXPECT_TRUE(other->auth(QStringLiteral("s3cret")));
  EXPECT_TRUE(client->isConnected());
  EXPECT_TRUE(other->isConnected());
}

TEST(AuthThrottle, TheDelayStopsAtSixtySecondsAndTheRecordIsBounded) {
  auto now = Clock::monotonicNow();
  // now is captured by reference, so the clock must be reset before this test returns.
  Clock::setMonotonicForTests([&now] { return now; });
  AuthThrottle throttle;
  const QString address = QStringLiteral("10.0.0.1");
  // Forty failures would double far past 60 s, so the cap decides: at 59 s the address is still
  // held back, and at 60 s it is not.
  for (int i = 0; i < 40; ++i) throttle.recordFailure(address);
  now += std::chrono::seconds(59);
  EXPECT_TRUE(throttle.isHeldBack(address));
  now += std::chrono::seconds(1);
  EXPECT_FALSE(throttle.isHeldBack(address));
  EXPECT_FALSE(throttle.isHeldBack(QStringLiteral("10.0.0.2"))) << "other addresses are not affected";

  for (std::size_t i = 0; i < AuthThrottle::kMaxAddresses + 50; ++i) {
    throttle.recordFailure(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256));
  }
  // Recording past the bound drops older records rather than growing the table.
  EXPECT_EQ(throttle.trackedAddresses(), AuthThrottle::kMaxAddresses);
  // Without a fixture nothing else resets the clock, and the lambda refers to a local variable.
  Clock::resetForTests();
}

TEST(AuthThrottle, EachAddressWaitsOnlyItsShare) {
  Clock::setMonotonicForTests([start = Clock::monotonicNow()] { return start; });
  AuthThrottle throttle;
  // One address may have as many attempts waiting as it may still get wrong.
  const QString guesser = QStringLiteral("10.0.1.1");
  std::vector<AuthThrottle::Ticket> turns;
  for (int i = 0; i < AuthThrottle::kFreeFailures; ++i) {
    const auto turn = throttle.reserveTurn(guesser);
    ASSERT_TRUE(turn.has_value());
    turns.push_back(*turn);
  }
  EXPECT_FALSE(throttle.reserveTurn(guesser).has_value());
  EXPECT_TRUE(throttle.reserveTurn(QStringLiteral("10.0.0.1")).has_value()) << "other addresses still get theirs";
  throttle.endTurn(turns[0]);
  // Four turns still open plus one recorded failure make five, so no turn is free.
  throttle.recordFailure(guesser);
  EXPECT_FALSE(throttle.reserveTurn(guesser).has_value()) << "one wrong password used one of its five";
  throttle.endTurn(turns[0]);  // a second end changes nothing
  EXPECT_FALSE(throttle.reserveTurn(guesser).has_value());
  for (std::size_t i = 1; i < turns.size(); ++i) throttle.endTurn(turns[i]);
  // After every turn has ended, five more failures make six wrong passwords, and the address is
  // held back.
  for (int i = 0; i < AuthThrottle::kFreeFailures; ++i) throttle.recordFailure(guesser);
  // Even while held back, the address gets a single turn, and the next reserve at 349 is refused.
  EXPECT_TRUE(throttle.reserveTurn(guesser).has_value()) << "held back, it still gets one";
  EXPECT_FALSE(throttle.reserveTurn(guesser).has_value());
  Clock::resetForTests();
}

// Guesses from many addresses are compared at a bounded rate; a right password
// among them waits its turn and is never refused.
TEST_F(MessageDispatcherTest, PasswordsAreComparedAtABoundedRateAcrossAddresses) {
  setPassword(QStringLiteral("s3cret"));
  constexpr int kGuessers = 20;
  std::vector<std::unique_ptr<RawWebSocketPeer>> guessers;
  for (int i = 0; i < kGuessers; ++i) {
    auto peer = std::make_unique<RawWebSocketPeer>();
    ASSERT_TRUE(peer->socket().bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i)), 0));
    ASSERT_TRUE(peer->connectTo(port));
    ASSERT_TRUE(peer->handshake());
    guessers.push_back(std::move(peer));
  }
  auto client = phone(false);
  const auto start = std::chrono::steady_clock::now();
  for (auto& peer : guessers) {
    peer->sendText(peer->crypto().encryptText(QStringLiteral(R"({"type":"auth","data":{"password":"guess"}})")));
  }
  // The right password queues behind the twenty guesses, hence the long timeout.
  EXPECT_TRUE(client->auth(QStringLiteral("s3cret"), std::chrono::seconds(20)));
  for (auto& peer : guessers) {
    const auto answer = peer->readFrame(std::chrono::seconds(20));
    ASSERT_TRUE(answer.has_value());
    const auto plain = peer->crypto().decryptText(QString::fromUtf8(*answer));
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->contains(QStringLiteral(R"("type":"auth_failed")")));
  }
  // 21 comparisons, one per interval: the last comes 20 intervals after the first.
  EXPECT_GE(std::chrono::steady_clock::now() - start, kGuessers * AuthThrottle::kComparisonInterval * 9 / 10);
}

// An authenticated phone's command first runs the accessibility prompt (when one
// is due) and reaches the desktop only after it.
TEST_F(MessageDispatcherTest, ACommandWaitsForADueAccessibilityPrompt) {
  auto client = phone();
  // With accessibility not granted and no earlier prompt, a prompt is due.
  controller->accessibilityGranted.set(false);
  controller->lastAccessibilityPrompt.reset();
  // The fake keeps this call pending until the gate is opened.
  const auto gate = os->holdNext(QStringLiteral("requestAccessibilityPermission"));
  client->send("mouse_click");
  ASSERT_TRUE(waitUntil([&] { return os->methods().contains("requestAccessibilityPermission"); }));
  // After 100 ms the click must still be waiting behind the prompt.
  waitUntil([] { return false; }, milliseconds(100));
  EXPECT_FALSE(os->methods().contains("click"));
  gate->open();
  EXPECT_TRUE(waitUntil([&] { return os->methods().contains("click"); }));
}

// Screen viewing and receiving files are not here yet: a phone asking for either
// is told no instead of waiting for an answer that never comes.
TEST_F(MessageDispatcherTest, AuthSentRightBehindTheHandshakeReplyIsHandled) {
  PhoneClient client;
  ASSERT_TRUE(client.connectTo(port));
  const auto desktop = client.waitForHandshake();
  ASSERT_TRUE(desktop);
  // The key is agreed here from the desktop's public key, so the encrypted auth can be sent
  // without waiting for the server to process the reply.
  client.crypto().agree(QByteArray::fromBase64(QByteArray::fromStdString((*desktop)["publicKey"].get<std::string>())));
  client.sendRawText(QStringLiteral(R"({"type":"handshake_reply","publicKey":"%1","deviceName":"Fast"})")
                         .arg(client.crypto().publicKeyBase64()));
  client.send("auth");  // same event-loop turn as the reply
  EXPECT_TRUE(client.waitFor("auth_success").has_value());
}

struct Row {
  const char* type;
  const char* data;  // JSON text; nullptr leaves "data" out
  const char* method;  // expected control-interface call; nullptr: none
  const char* args;    // expected arguments (subset), JSON
};

// Every row with its aliases, fallback keys and defaults.
const Row kRows[] = {
    {"mouse_move", R"({"dx":3,"dy":-4})", "moveMouse", R"({"dx":3.0,"dy":-4.0})"},
    {"mouseMove", R"({"x":1.5,"deltaY":2})", "moveMouse", R"({"dx":1.5,"dy":2.0})"},
    {"move", R"({"deltaX":5,"dx":null})", "moveMouse", R"({"dx":5.0,"dy":0.0})"},
    {"get_clipboard", nullptr, "getClipboard", "{}"},
    {"getClipboard", "7", "getClipboard", "{}"},
    {"set_clipboard", R"({"content":"hi"})", "setClipboard", R"({"text":"hi"})"},
    {"setClipboard", R"({})", nullptr, nullptr},
    {"mouse_click", nullptr, "click", R"({"button":"left"})"},
    {"mouseClick", R"({"button":"middle"})", "click", R"({"button":"middle"})"},
    {"click", "[]", "click", R"({"button":"left"})"},
    {"tap", R"({})", "click", R"({"button":"left"})"},
    {"single_tap", R"({})", "click", R"({"button":"left"})"},
    {"mouse_double_click", nullptr, "doubleClick", "{}"},
    {"mouseDoubleClick", nullptr, "doubleClick", "{}"},
    {"double_click", nullptr, "doubleClick", "{}"},
    {"doubleTap", nullptr, "doubleClick", "{}"},
    {"double_tap", nullptr, "doubleClick", "{}"},
    {"mouse_right_click", nullptr, "click", R"({"button":"right"})"},
    {"mouseRightClick", nullptr, "click", R"({"button":"right"})"},
    {"right_click", nullptr, "click", R"({"button":"right"})"},
    {"rightClick", nullptr, "click", R"({"button":"right"})"},
    {"two_finger_tap", nullptr, "click", R"({"button":"right"})"},
    {"twoFingerTap", nullptr, "click", R"({"button":"right"})"},
    {"mouse_down", nullptr, nullptr, nullptr},
    {"mouseDown", R"({})", "mouseDown", R"({"button":"left"})"},
    {"touch_down", R"({"button":"right"})", "mouseDown", R"({"button":"right"})"},
    {"mouse_up", "1", nullptr, nullptr},
    {"mouseUp", R"({"button":"right"})", "mouseUp", R"({"button":"right"})"},
    {"touch_up", R"({})", "mouseUp", R"({"button":"left"})"},
    {"scroll", R"({"delta":3})", "scroll", R"({"v":3.0})"},
    {"swipe", R"({"amount":2,"isHorizontal":true})", "scrollHorizontal", R"({"v":2.0})"},
    {"scroll", R"({"dy":-1,"direction":"horizontal"})", "scrollHorizontal", R"({"v":-1.0})"},
    {"scroll", R"({"dy":1,"horizontal":false,"direction":"horizontal"})", "scroll", R"({"v":1.0})"},
    {"key_press", R"({"key":"Enter"})", "keyPress", "{}"},
    {"keyPress", R"({})", nullptr, nullptr},
    {"key_down", R"({"key":"shift"})", "keyDown", "{}"},
    {"keyDown", "null", nullptr, nullptr},
    {"key_up", R"({"key":"shift"})", "keyUp", "{}"},
    {"keyUp", R"({"key":"a"})", "keyUp", "{}"},
    {"text", R"({"text":"héllo"})", "typeText", R"({"text":"héllo"})"},
    {"type", R"({"text":"x"})", "typeText", R"({"text":"x"})"},
    {"typeText", R"({"content":"x"})", nullptr, nullptr},
    {"get_running_apps", nullptr, "getDisplays", "{}"},
    {"get_displays", nullptr, "getDisplays", "{}"},
    {"screen_displays", nullptr, "getDisplays", "{}"},
    {"mouse_move_abs", R"({"x":10,"y":20,"display":"2"})", "moveMouseAbs", R"({"x":10.0,"y":20.0,"display":"2"})"},
    {"mouseMoveAbs", R"({"x":1,"y":2})", "moveMouseAbs", R"({"x":1.0,"y":2.0,"display":null})"},
    {"mouse_move_abs", "[1,2]", nullptr, nullptr},
    {"move_window_to_display", R"({"display":"3"})", "moveWindowToDisplay", R"({"display":"3"})"},
    {"moveWindowToDisplay", "false", nullptr, nullptr},
    {"get_dock_apps", nullptr, "getRunningApps", "{}"},
    {"running_apps", nullptr, "getRunningApps", "{}"},
    {"get_apps", nullptr, "getRunningApps", "{}"},
    {"getApps", nullptr, "getRunningApps", "{}"},
    {"get_app_icon", R"({"bundle_id":"com.x"})", "getAppIcon", "{}"},
    {"getAppIcon", R"({"bundleId":"com.y","bundle_id":"com.x"})", "getAppIcon", "{}"},
    {"get_app_icon", R"({})", nullptr, nullptr},
    {"launch_app", R"({"bundleId":"com.z"})", "launchApp", R"({"bundleId":"com.z"})"},
    {"launchApp", R"({"bundle_id":"com.w"})", "launchApp", R"({"bundleId":"com.w"})"},
    {"launch_app", "\"com.z\"", nullptr, nullptr},
};

TEST_F(MessageDispatcherTest, DispatchTableRoutesEveryAliasWithItsDataRules) {
  auto client = phone();
  for (const Row& row : kRows) {
    // The trace names the row in any failure below.
    SCOPED_TRACE(std::string(row.type) + " " + (row.data ? row.data : "(no data)"));
    // Calls and log lines from the previous row must not count for this one.
    os->clearCalls();
    lines.clear();
    client->send(row.type, row.data ? std::optional(json(row.data)) : std::nullopt);
    client->send("ping");  // messages start in order: its pong means the row has run
    ASSERT_TRUE(client->waitFor("pong"));
    // Waits up to 1 s when a call is expected, but only 20 ms when none is.
    waitUntil([&] { return !os->calls().empty(); }, milliseconds(row.method ? 1000 : 20));

    std::vector<FakeSystemControl::Call> calls;
    for (const auto& call : os->calls()) {
      // showCursor may be called beside a command, so it is ignored when counting.
      if (call.method != "showCursor") calls.push_back(call);
    }
    if (!row.method) {
      EXPECT_TRUE(calls.empty()) << calls.front().method.toStdString();
      // Rows with no call must also log no error: data of the wrong shape is passed over without
      // an error line.
      EXPECT_FALSE(logged("Error handling message")) << lines.join('\n').toStdString();
      continue;
    }
    // Exactly one call per row, and at 506 only the listed arguments are checked.
    ASSERT_EQ(calls.size(), 1u) << os->methods().join(',').toStdString();
    EXPECT_EQ(calls[0].method, row.method);
    const engine::Value expected = json(row.args);
    for (const auto& [key, value] : expected.items()) {
      EXPECT_EQ(calls[0].args[key], value) << key;
    }
  }
}

TEST_F(MessageDispatcherTest, RepliesOfTheDispatcherRows) {
  os->displays = {json(R"({"id":"1","name":"Main"})")};
  os->runningApps = {json(R"({"bundleId":"com.a","name":"A","isRunning":true})")};
  os->appIcon = QStringLiteral("iVBORw0K");
  auto client = phone();

  client->send("get_running_apps");
  // Here "get_running_apps" is answered with a "displays" reply, and count is the list length, 1
  // for one display.
  EXPECT_EQ(client->waitFor("displays"), json(R"({"displays":[{"id":"1","name":"Main"}],"count":1})"));
  client->send("getApps");
  EXPECT_EQ(client->waitFor("apps_list"),
            json(R"({"apps":[{"bundleId":"com.a","name":"A","isRunning":true}],"count":1})"));
  client->send("get_app_icon", json(R"({"bundleId":"com.a"})"));
  EXPECT_EQ(client->waitFor("app_icon"), json(R"({"bundleId":"com.a","icon":"iVBORw0K"})"));
  os->clipboardText = QStringLiteral("copied");
  client->send("get_clipboard");
  EXPECT_EQ(client->waitFor("clipboard_content"), json(R"({"content":"copied"})"));
}

TEST_F(MessageDispatcherTest, WrongTypesAreErrorsThatKeepTheConnection) {
  auto client = phone();
  const struct {
    const char* type;
    const char* data;
  } cases[] = {
      {"mouse_move", R"({"dx":"3"})"},
      {"mouse_click", R"({"button":1})"},
      {"scroll", R"({"horizontal":"yes"})"},
      {"key_press", R"({"key":13})"},
      {"mouse_move_abs", R"({"x":1})"},
      {"move_window_to_display", R"({})"},
      {"screen_update", R"({"fps":"30"})"},
      {"media_control", R"({"action":1})"},
      {"presentation", R"({"action":true})"},
      {"system_control", R"({"action":["lock"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    lines.clear();
    client->send(c.type, json(c.data));
    // Each wrong-typed or missing required field logs an error line.
    EXPECT_TRUE(waitForLog("Error handling message: "));
  }
  os->clearCalls();
  client->send("mouse_click");
  // After all the errors, the same connection still carries commands.
  EXPECT_TRUE(waitUntil([&] { return os->methods().contains("click"); }));
}

TEST_F(MessageDispatcherTest, UnknownTypesAndAStartWithoutAnOpenFileAreLogged) {
  auto client = phone();
  const struct {
    const char* type;
    const char* data;
    const char* line;
  } cases[] = {
      {"file_transfer_start", "{}", "file_transfer_start with no open sink (declined?)"},
      {"no_such_type", "{}", "Unknown message type: no_such_type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    client->send(c.type, json(c.data));
    EXPECT_TRUE(waitForLog(c.line));
  }
  lines.clear();
  client->send("media_seek", json(R"({"position":-1})"));
  client->sendEncrypted(QStringLiteral(R"({"data":{}})"));
  // Messages are handled in order, so once the typeless message's line appears, media_seek has
  // been handled and logged nothing about being unavailable.
  EXPECT_TRUE(waitForLog("Unknown message type: null"));
  EXPECT_FALSE(logged("media_seek is not available yet"));
}

TEST_F(MessageDispatcherTest, EnvelopeKeysAreTypeDataTimestampInOrder) {
  // A fixed wall clock makes the timestamp, and so the whole reply text, exact.
  Clock::setWallMillisForTests([] { return std::int64_t{1712345678901}; });
  auto client = phone();
  client->send("ping");
  ASSERT_TRUE(client->waitFor("pong"));
  ASSERT_FALSE(client->decryptedTexts().empty());
  // Comparing the full text also checks the key order.
  EXPECT_EQ(client->decryptedTexts().back(), R"({"type":"pong","data":{},"timestamp":1712345678901})");
}

TEST_F(MessageDispatcherTest, BadInputIsDroppedAndTheConnectionKept) {
  auto client = phone();
  PhoneClient other;
  const struct {
    const char* name;
    QString frame;
    const char* line;  // nullptr: dropped without a line
  } cases[] = {
      {"garbage", QStringLiteral("garbage"), "Failed to decrypt message from 127.0.0.1"},
      {"bad Base64", QStringLiteral("%%%%:%%%%"), "Failed to decrypt message from 127.0.0.1"},
      {"wrong IV length", QStringLiteral("AAAA:AAAAAAAAAAAAAAAAAAAAAA=="), "Failed to decrypt message from 127.0.0.1"},
      {"bad padding", [&] {
         // Under the right key with the IV's last byte changed: in CBC that changes
         // the one block's padding byte (1 ^ 0x5a), so the padding is bad every time.
         // (Another key would give valid padding one time in 256.)
         const QString text = client->crypto().encryptText(QStringLiteral(R"({"type":"ping"})"));
         // The IV is the Base64 part before the colon; the ciphertext after it is left unchanged.
         QByteArray iv = QByteArray::fromBase64(text.section(QLatin1Char(':'), 0, 0).toLatin1());
         iv[15] = static_cast<char>(iv[15] ^ 0x5a);
         return QString::fromLatin1(iv.toBase64()) + QLatin1Char(':') + text.section(QLatin1Char(':'), 1);
       }(), "Failed to decrypt message from 127.0.0.1"},
      {"not JSON", client->crypto().encryptText(QStringLiteral("{not json")), "Error handling message: "},
      {"type not text", client->crypto().encryptText(QStringLiteral(R"({"type":5})")), "Error handling message: "},
      {"array", client->crypto().encryptText(QStringLiteral("[1,2]")), nullptr},
      {"handshake reply with a bad key", QStringLiteral(R"({"type":"handshake_reply","publicKey":"@@"})"),
       "Error handling message: "},
      {"handshake reply with a short key", QStringLiteral(R"({"type":"handshake_reply","publicKey":"AAAA"})"),
       "Error handling message: "},
  };
  const Key32 key = *onlyClient()->clientSession.aesKey;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    client->sendRawText(c.frame);
    if (c.line) {
      EXPECT_TRUE(waitForLog(c.line));
    }
    client->send("ping");
    // A pong after each case shows the connection survived it.
    EXPECT_TRUE(client->waitFor("pong").has_value());
  }
  // A binary frame with no file transfer open is ignored.
  client->sendRawBinary(QByteArray(64, '\x01'));  // no file open: ignored
  client->send("ping");
  EXPECT_TRUE(client->waitFor("pong").has_value());
  EXPECT_EQ(*onlyClient()->clientSession.aesKey, key) << "a failed handshake reply must not replace the key";
  EXPECT_TRUE(client->isConnected());
}

TEST_F(MessageDispatcherTest, DecryptedTextNeverReachesTheLog) {
  setPassword(QStringLiteral("hunter2"));
  auto client = phone(false);
  // The JSON is cut short, so parsing fails; the error is logged but the text it held is not.
  client->sendEncrypted(QStringLiteral(R"({"type":"auth","data":{"password":"hunter2-typo" )"));
  EXPECT_TRUE(waitForLog("Error handling message: "));
  // A type holding a control character and a newline must not appear in, or split, a log line.
  client->sendEncrypted(QStringLiteral(R"({"type":"auth\u0001\nFAKE","data":{"password":"hunter2-other"}})"));
  client->sendEncrypted(QStringLiteral(R"({"type":"auth","data":{"password":12}})"));
  EXPECT_TRUE(client->waitFor("auth_failed").has_value());
  for (const QString& line : lines) {
    EXPECT_FALSE(line.contains("hunter2")) << line.toStdString();
    // No line may carry the password text or a newline.
    EXPECT_FALSE(line.contains('\n')) << line.toStdString();
  }
}

TEST_F(MessageDispatcherTest, DesktopStartedMessagesGoOnlyToKeyedAuthenticatedPhones) {
  auto authenticated = phone();
  auto keyedOnly = phone(false);
  PhoneClient unkeyed;
  ASSERT_TRUE(unkeyed.connectTo(port));
  ASSERT_TRUE(unkeyed.waitForHandshake());
  ASSERT_EQ(controller->connectedClients.value().size(), 3u);

  // A change reported by the desktop goes out as a "displays" message to the phones.
  controller->onDisplaysChanged({json(R"({"id":"1"})")});
  EXPECT_EQ(authenticated->waitFor("displays"), json(R"({"displays":[{"id":"1"}],"count":1})"));
  EXPECT_TRUE(keyedOnly->receivesNo("displays", milliseconds(100)));
  // The unkeyed phone's one text frame is still its handshake.
  EXPECT_EQ(unkeyed.textFrames().size(), 1u) << "before its key a phone receives only the handshake";

  // Direct sends to an unkeyed phone are dropped instead of going out in the clear.
  controller->dispatcher()._sendToClient(*controller->connectedClients.value()[2], QStringLiteral("pong"),
                                         engine::Value::object());
  waitUntil([] { return false; }, milliseconds(50));
  EXPECT_EQ(unkeyed.textFrames().size(), 1u);
}

TEST_F(MessageDispatcherTest, CommandsKeepTheirOrderAcrossTheAccessibilityPromptWait) {
  auto client = phone();
  // The first command finds accessibility missing and waits for the prompt; the
  // second finds the prompt just made and would not wait.
  controller->accessibilityGranted.set(false);
  controller->lastAccessibilityPrompt.reset();
  const auto gate = os->holdNext(QStringLiteral("requestAccessibilityPermission"));
  // An object is sent because mouse_down with no data makes no call.
  client->send("mouse_down", engine::Value::object());
  client->send("mouse_up", engine::Value::object());
  client->send("key_press", json(R"({"key":"a"})"));
  ASSERT_TRUE(waitUntil([&] { return os->methods().contains("requestAccessibilityPermission"); }));
  waitUntil([] { return false; }, milliseconds(100));
  // mouseUp must not run before mouseDown, which is waiting for the prompt.
  EXPECT_FALSE(os->methods().contains("mouseUp")) << "a later command overtook one waiting for the prompt";
  gate->open();
  ASSERT_TRUE(waitUntil([&] { return os->methods().contains("keyPress"); }));
  const QStringList methods = os->methods();
  EXPECT_LT(methods.indexOf("mouseDown"), methods.indexOf("mouseUp"));
  EXPECT_LT(methods.indexOf("mouseUp"), methods.indexOf("keyPress"));
}

TEST_F(MessageDispatcherTest, DeepNestingIsRefusedBeforeItIsParsedOrCopied) {
  auto client = phone();
  // Nesting the codec would also refuse, in a message the table copies whole.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  client->sendEncrypted(QString::fromStdString(R"({"type":"screen_start","data":{"a":)" + deep + "}}"));
  EXPECT_TRUE(waitForLog("Error handling message: message nests too deeply"));
  // Within the bound, and brackets inside strings, are fine.
  const std::string shallow = std::string(60, '[') + std::string(60, ']');
  // Sixty levels pass the bound; the brackets and the escaped quote inside the string value must
  // not count as nesting.
  client->sendEncrypted(QString::fromStdString(R"({"type":"mouse_click","data":{"n":)" + shallow +
                                               R"(,"s":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"[["}})"));
  EXPECT_TRUE(waitUntil([&] { return os->methods().contains("click"); }));
  client->send("ping");
  EXPECT_TRUE(client->waitFor("pong").has_value());
}

TEST_F(MessageDispatcherTest, PhoneTextInLogLinesIsEscapedAndCapped) {
  auto client = phone();
  const QString type = QStringLiteral("x") + QChar(0x202E) + QStringLiteral("y") + QString(500'000, QLatin1Char('z'));
  engine::Value message = engine::Value::object();
  message["type"] = type.toStdString();
  client->sendEncrypted(QString::fromStdString(message.dump()));
  ASSERT_TRUE(waitForLog("Unknown message type: "));
  const QString line = lines.filter("Unknown message type: ").front();
  EXPECT_TRUE(line.startsWith(QStringLiteral("Unknown message type: x\\u{202e}yzzz")));
  // The cut line ends with an ellipsis and stays within 260 characters.
  EXPECT_TRUE(line.endsWith(QChar(0x2026)));
  EXPECT_LE(line.size(), 260);
}

TEST(AuthThrottle, AddressesWithTurnsWaitingAreKeptWhenTheTableIsFull) {
  Clock::setMonotonicForTests([start = Clock::monotonicNow()] { return start; });
  AuthThrottle throttle;
  const QString waiting = QStringLiteral("10.0.0.1");
  std::vector<AuthThrottle::Ticket> turns;
  // The address holds its five turns while the table fills.
  for (int i = 0; i < AuthThrottle::kFreeFailures; ++i) turns.push_back(*throttle.reserveTurn(waiting));
  for (std::size_t i = 0; i < AuthThrottle::kMaxAddresses + 50; ++i) {
    throttle.recordFailure(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256));
  }
  EXPECT_EQ(throttle.trackedAddresses(), AuthThrottle::kMaxAddresses);
  // The table filled past its bound and its record went with the rest, yet its turns are still not
  // handed out again.
  EXPECT_FALSE(throttle.reserveTurn(waiting).has_value()) << "its turns were forgotten with its record";
  for (const auto turn : turns) throttle.withdraw(turn);
  // Withdrawing each turn records it as a failure, so the five make the address held back.
  EXPECT_TRUE(throttle.isHeldBack(waiting)) << "five attempts withdrawn count as five wrong passwords";
  Clock::resetForTests();
}

// The "auth" answer a raw peer gets within the time, decrypted; empty when none came.
QString authAnswer(RawWebSocketPeer& peer, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  // Returns the answer's type only for a frame that decrypts and names auth_success or
  // auth_failed; on a timeout, a failed decrypt or any other type it returns an empty string.
  const auto frame = peer.readFrame(timeout);
  if (!frame) return {};
  const auto plain = peer.crypto().decryptText(QString::fromUtf8(*frame));
  if (!plain) return {};
  for (const char* type : {"auth_success", "auth_failed"}) {
    if (plain->contains(QStringLiteral(R"("type":"%1")").arg(QLatin1String(type)))) return QString::fromLatin1(type);
  }
  return {};
}

std::unique_ptr<RawWebSocketPeer> keyedPeer(quint16 port, const QString& address) {
  auto peer = std::make_unique<RawWebSocketPeer>();
  // Binding the source address lets each peer pass as its own phone; any failed step gives
  // nullptr.
  if (!peer->socket().bind(QHostAddress(address), 0) || !peer->connectTo(port) || !peer->handshake()) return nullptr;
  return peer;
}

void sendAuth(RawWebSocketPeer& peer, const char* password) {
  peer.sendText(peer.crypto().encryptText(
      QStringLiteral(R"({"type":"auth","data":{"password":"%1"}})").arg(QLatin1String(password))));
}

// Behind a line of others' guesses, a connection has one "auth" waiting at a time:
// more are refused at once. One that leaves before its password is compared
// counts as a wrong password for its address.
TEST_F(MessageDispatcherTest, OneAuthWaitsPerConnectionAndLeavingCountsAsAWrongPassword) {
  auto now = std::make_shared<Clock::Monotonic>(Clock::monotonicNow());
  // Time is frozen so that no hold runs out during the test.
  Clock::setMonotonicForTests([now] { return *now; });
  setPassword(QStringLiteral("s3cret"));
  std::vector<std::unique_ptr<RawWebSocketPeer>> line;
  for (int i = 0; i < 20; ++i) {
    // Twenty guessers from separate addresses form a line of comparisons ahead of later auths.
    line.push_back(keyedPeer(port, QStringLiteral("127.0.0.%1").arg(10 + i)));
    ASSERT_TRUE(line.back());
    sendAuth(*line.back(), "guess");
  }

  auto eager = keyedPeer(port, QStringLiteral("127.0.0.40"));
  ASSERT_TRUE(eager);
  // One of the three waits in line; the other two are refused at once, so both answers come within
  // the second.
  for (int i = 0; i < 3; ++i) sendAuth(*eager, "guess");
  EXPECT_EQ(authAnswer(*eager, milliseconds(1000)), "auth_failed");
  EXPECT_EQ(authAnswer(*eager, milliseconds(1000)), "auth_failed");

  for (int i = 0; i < AuthThrottle::kFreeFailures; ++i) {
    auto leaving = keyedPeer(port, QStringLiteral("127.0.0.41"));
    ASSERT_TRUE(leaving);
    sendAuth(*leaving, "s3cret");
    // The pause lets the auth arrive and start waiting in line before the connection drops.
    waitUntil([] { return false; }, milliseconds(50));
    leaving->socket().disconnectFromHost();
  }
  ASSERT_TRUE(waitUntil([&] {
    const auto& clients = controller->connectedClients.value();
    return std::none_of(clients.begin(), clients.end(), [](const ClientPtr& c) { return c->ip == "127.0.0.41"; });
  }));
  auto returning = keyedPeer(port, QStringLiteral("127.0.0.41"));
  ASSERT_TRUE(returning);
  sendAuth(*returning, "s3cret");
  // The five departures counted as five wrong passwords, so even the right one is refused.
  EXPECT_EQ(authAnswer(*returning, milliseconds(1000)), "auth_failed") << "held back: five wrong passwords";
}

}  // namespace
}  // namespace glidex::test
