#include "app/core/services/desktop/message_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/app/main_road_fixture.h"

namespace glidex::test {
namespace {

using std::chrono::milliseconds;

class MessageDispatcherTest : public MainRoadFixture {};

engine::Value json(const char* text) { return engine::Value::parse(text); }

TEST_F(MessageDispatcherTest, StagesUnkeyedKeyedAuthenticated) {
  PhoneClient client;
  ASSERT_TRUE(client.connectTo(port));
  ASSERT_TRUE(client.waitForHandshake());

  // Unkeyed: anything but the handshake reply is dropped, a spaced reply included.
  client.sendRawText(QStringLiteral(R"({"type":"ping"})"));
  EXPECT_TRUE(waitForLog("Dropped unencrypted message from 127.0.0.1"));
  lines.clear();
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
  client.send("pong");
  EXPECT_TRUE(waitForLog("Unknown message type: pong"));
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
  EXPECT_FALSE(client->auth(QStringLiteral("s3cre")));
  EXPECT_TRUE(client->isConnected());
  EXPECT_TRUE(client->auth(QStringLiteral("s3cret")));

  // A later wrong "auth" does not undo the earlier success.
  EXPECT_FALSE(client->auth(QStringLiteral("wrong")));
  client->send("mouse_double_click");
  EXPECT_TRUE(waitUntil([&] { return os->methods().contains("doubleClick"); }));
}

TEST_F(MessageDispatcherTest, AuthWaitsForThePasswordAndFailsWhenTheStoreIsUnreadable) {
  settings->passwordState.set(SettingsController::PasswordState::Unreadable);
  auto client = phone(false);
  EXPECT_FALSE(client->auth(std::nullopt));
  EXPECT_FALSE(client->auth(QString()));

  settings->passwordState.set(SettingsController::PasswordState::Loading);
  client->send("auth", engine::Value{{"password", "pw"}});
  EXPECT_TRUE(client->receivesNo("auth_success", milliseconds(100)));
  auto leaving = phone(false);
  leaving->send("auth", engine::Value{{"password", "pw"}});
  const QString leavingId = controller->connectedClients.value().back()->id;
  leaving->close();
  ASSERT_TRUE(waitUntil([&] { return controller->connectedClients.value().size() == 1; }));
  setPassword(QStringLiteral("pw"));
  EXPECT_TRUE(client->waitFor("auth_success").has_value());
  waitUntil([] { return false; }, milliseconds(100));
  EXPECT_FALSE(controller->authenticatedClients.contains(leavingId)) << "a phone that left is not authenticated";
}

TEST_F(MessageDispatcherTest, AuthSentRightBehindTheHandshakeReplyIsHandled) {
  PhoneClient client;
  ASSERT_TRUE(client.connectTo(port));
  const auto desktop = client.waitForHandshake();
  ASSERT_TRUE(desktop);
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
    SCOPED_TRACE(std::string(row.type) + " " + (row.data ? row.data : "(no data)"));
    os->clearCalls();
    lines.clear();
    client->send(row.type, row.data ? std::optional(json(row.data)) : std::nullopt);
    client->send("ping");  // messages start in order: its pong means the row has run
    ASSERT_TRUE(client->waitFor("pong"));
    waitUntil([&] { return !os->calls().empty(); }, milliseconds(row.method ? 1000 : 20));

    std::vector<FakeSystemControl::Call> calls;
    for (const auto& call : os->calls()) {
      if (call.method != "showCursor") calls.push_back(call);
    }
    if (!row.method) {
      EXPECT_TRUE(calls.empty()) << calls.front().method.toStdString();
      EXPECT_FALSE(logged("Error handling message")) << lines.join('\n').toStdString();
      continue;
    }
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    lines.clear();
    client->send(c.type, json(c.data));
    EXPECT_TRUE(waitForLog("Error handling message: "));
  }
  os->clearCalls();
  client->send("mouse_click");
  EXPECT_TRUE(waitUntil([&] { return os->methods().contains("click"); }));
}

TEST_F(MessageDispatcherTest, RowsOfLaterAreasReadTheirDataAndWaitTheirTurn) {
  auto client = phone();
  const struct {
    const char* type;
    const char* data;
    const char* line;
  } cases[] = {
      {"media", R"({"action":"play_pause"})", "media_control is not available yet"},
      {"nowPlayingSubscribe", R"({"enabled":false})", "now_playing_subscribe is not available yet"},
      {"getNowPlaying", "{}", "get_now_playing is not available yet"},
      {"mediaSeek", R"({"position":12.5})", "media_seek is not available yet"},
      {"system", R"({"action":"lock"})", "system_control is not available yet"},
      {"presenter", R"({"action":"next"})", "presentation is not available yet"},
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
  EXPECT_TRUE(waitForLog("Unknown message type: null"));
  EXPECT_FALSE(logged("media_seek is not available yet"));
}

TEST_F(MessageDispatcherTest, EnvelopeKeysAreTypeDataTimestampInOrder) {
  Clock::setWallMillisForTests([] { return std::int64_t{1712345678901}; });
  auto client = phone();
  client->send("ping");
  ASSERT_TRUE(client->waitFor("pong"));
  ASSERT_FALSE(client->decryptedTexts().empty());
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
      {"bad padding", [] {
         PhoneCrypto stranger;
         stranger.setSessionKey(QByteArray(32, '\x03'));
         return stranger.encryptText(QStringLiteral(R"({"type":"ping"})"));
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
    EXPECT_TRUE(client->waitFor("pong").has_value());
  }
  client->sendRawBinary(QByteArray(64, '\x01'));  // no file open: ignored
  client->send("ping");
  EXPECT_TRUE(client->waitFor("pong").has_value());
  EXPECT_EQ(*onlyClient()->clientSession.aesKey, key) << "a failed handshake reply must not replace the key";
  EXPECT_TRUE(client->isConnected());
}

TEST_F(MessageDispatcherTest, DecryptedTextNeverReachesTheLog) {
  setPassword(QStringLiteral("hunter2"));
  auto client = phone(false);
  client->sendEncrypted(QStringLiteral(R"({"type":"auth","data":{"password":"hunter2-typo" )"));
  EXPECT_TRUE(waitForLog("Error handling message: "));
  client->sendEncrypted(QStringLiteral(R"({"type":"auth\u0001\nFAKE","data":{"password":"hunter2-other"}})"));
  client->sendEncrypted(QStringLiteral(R"({"type":"auth","data":{"password":12}})"));
  EXPECT_TRUE(client->waitFor("auth_failed").has_value());
  for (const QString& line : lines) {
    EXPECT_FALSE(line.contains("hunter2")) << line.toStdString();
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

  controller->onDisplaysChanged({json(R"({"id":"1"})")});
  EXPECT_EQ(authenticated->waitFor("displays"), json(R"({"displays":[{"id":"1"}],"count":1})"));
  EXPECT_TRUE(keyedOnly->receivesNo("displays", milliseconds(100)));
  EXPECT_EQ(unkeyed.textFrames().size(), 1u) << "before its key a phone receives only the handshake";

  // Direct sends to an unkeyed phone are dropped instead of going out in the clear.
  controller->dispatcher()._sendToClient(*controller->connectedClients.value()[2], QStringLiteral("pong"),
                                         engine::Value::object());
  waitUntil([] { return false; }, milliseconds(50));
  EXPECT_EQ(unkeyed.textFrames().size(), 1u);
}

}  // namespace
}  // namespace glidex::test
