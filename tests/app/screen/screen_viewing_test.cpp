// Screen viewing through the control port: the request's tests and consent,
// the grant holder's messages, the stops a phone is told of, the streaming
// state and the preferences' two operations.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/core/services/screen/screen_viewing.h"
#include "app/core/services/screen/screen_stream_server.h"
#include "engine/engine.h"
#include "engine/plugins/alerts.h"
#include "engine/plugins/preferences_store.h"
#include "tests/app/main_road_fixture.h"
#include "tests/support/event_loop.h"
#include "tests/support/stream_viewer.h"

namespace glidex::test {
namespace {

using engine::AlertButton;
using engine::Value;

// This is a capture reply with a non-empty JPEG, so it parses as a real frame of the given size.
Value frameReply(int w, int h) {
  return Value::object({{"jpeg", Value::binary(std::vector<std::uint8_t>(64, 0x11))}, {"w", w}, {"h", h}});
}

class ScreenViewingTest : public MainRoadFixture {
 protected:
  // By default every capture succeeds at 1280x800, screen permission is granted, and the cursor is
  // off the display, so no cursor position is parsed.
  void SetUp() override {
    MainRoadFixture::SetUp();
    // A port of 0 means tests never rely on a fixed stream port; watch reads the actual port from
    // the screen_ready reply.
    RuntimeConfig::current().streamPort = 0;
    alerts = &engine.addPlugin<engine::Alerts>(std::make_shared<engine::Alerts>());
    // Each consent or settings alert is answered with whatever nextAnswer holds at that moment, so
    // a test sets it before sending its request.
    alerts->setScriptedAnswerer([this](const engine::AlertRequest&) { return nextAnswer; });
    prefs = &engine.addPlugin<engine::PreferencesStore>(
        std::make_shared<engine::PreferencesStore>(home.filePath(QStringLiteral("prefs.json"))));
    os->screenPermission = true;
    os->captureReply = frameReply(1280, 800);
    os->cursorReply = Value::object({{"onDisplay", false}});
  }
  void TearDown() override {
    // The stream server exists only after a grant. finishTask waits for its dispose to complete
    // before the base fixture tears down.
    if (controller->screenServer) finishTask(controller->screenServer->dispose());
    MainRoadFixture::TearDown();
  }

  // Sends "screen_start" and returns the answer's type and data.
  std::pair<QString, Value> request(PhoneClient& phone, const Value& data = Value::object()) {
    phone.send(QStringLiteral("screen_start"), data);
    std::optional<Value> answer;
    // The first wait only confirms that one of the two answers is in the inbox. The
    // one-millisecond waitFor calls then just pick it up, checking screen_ready first.
    waitUntil([&] {
      for (const auto& envelope : phone.inbox()) {
        const auto type = envelope.value("type", "");
        if (type == "screen_ready" || type == "screen_denied") return true;
      }
      return false;
    });
    for (const char* type : {"screen_ready", "screen_denied"}) {
      if (auto data = phone.waitFor(QString::fromLatin1(type), std::chrono::milliseconds(1))) {
        return {QString::fromLatin1(type), *data};
      }
    }
    // "nothing" means neither answer arrived before waitUntil gave up.
    return {QStringLiteral("nothing"), Value()};
  }

  // When the reply is not a denial, its type is returned instead, so a failed comparison shows
  // what actually came back.
  QString deniedReason(PhoneClient& phone, const Value& data = Value::object()) {
    const auto [type, answer] = request(phone, data);
    if (type != QLatin1String("screen_denied")) return type;
    return QString::fromStdString(answer.value("reason", ""));
  }

  // Asks, is allowed once, and connects the stream; the viewer has its first frame.
  std::unique_ptr<StreamViewer> watch(PhoneClient& phone) {
    // Positive is the "Allow Once" button; Neutral is "Always Allow" and Negative is "Deny".
    nextAnswer = AlertButton::Positive;
    const auto [type, ready] = request(phone);
    EXPECT_EQ(type, QStringLiteral("screen_ready"));
    // The viewer uses the phone's session key. It sends the base64-decoded token from screen_ready
    // as its first binary message and then waits for the first frame.
    auto viewer = std::make_unique<StreamViewer>(phone.crypto().sessionKey());
    EXPECT_TRUE(viewer->open(static_cast<quint16>(ready.value("port", 0))));
    viewer->sendBinary(QByteArray::fromBase64(QByteArray::fromStdString(ready.value("token", ""))));
    EXPECT_TRUE(viewer->waitForMessages(1));
    return viewer;
  }

  // Only alerts with the consent title are counted, so the screen-recording settings alert never
  // adds to this count.
  int consentAlerts() const {
    return static_cast<int>(std::count_if(alerts->shownAlerts().begin(), alerts->shownAlerts().end(),
                                          [](const auto& a) { return a.title == QLatin1String("Screen Viewing Request"); }));
  }

  QTemporaryDir home;
  engine::Engine engine;
  engine::Alerts* alerts = nullptr;
  engine::PreferencesStore* prefs = nullptr;
  std::optional<AlertButton> nextAnswer;  // none: alerts stay open
};

TEST_F(ScreenViewingTest, DenialReasons) {
  auto phone = this->phone();

  // The disabled check comes before the permission check, so the host is never asked for screen
  // permission.
  controller->allowScreenViewing.set(false);
  EXPECT_EQ(deniedReason(*phone), QStringLiteral("disabled"));
  EXPECT_FALSE(os->methods().contains(QStringLiteral("requestScreenPermission"))) << "the host is not asked";
  controller->allowScreenViewing.set(true);

  // Malformed data is refused before anyone is asked.
  EXPECT_EQ(deniedReason(*phone, Value::object({{"display", 2}})), QStringLiteral("error"));
  EXPECT_EQ(deniedReason(*phone, Value::object({{"maxWidth", "wide"}})), QStringLiteral("error"));
  EXPECT_EQ(consentAlerts(), 0);
  EXPECT_TRUE(logged(QStringLiteral("screen_start failed")));

  nextAnswer = AlertButton::Negative;
  EXPECT_EQ(deniedReason(*phone), QStringLiteral("user_denied"));
  // Closing the alert without choosing a button counts as a denial, just as Deny does.
  nextAnswer = AlertButton::Dismissed;
  EXPECT_EQ(deniedReason(*phone), QStringLiteral("user_denied"));

  nextAnswer = AlertButton::Positive;
  // The no_display error from capture passes through to the phone. Any other capture error, like
  // encode_failed, becomes the generic "error" and is logged as a warning with the requester's
  // address.
  os->captureReply = Value::object({{"error", "no_display"}});
  EXPECT_EQ(deniedReason(*phone, Value::object({{"display", "9"}})), QStringLiteral("no_display"));
  os->captureReply = Value::object({{"error", "encode_failed"}});
  EXPECT_EQ(deniedReason(*phone), QStringLiteral("error"));
  EXPECT_TRUE(warnings.contains(QStringLiteral("Screen view refused (error) for 127.0.0.1")));
}

TEST_F(ScreenViewingTest, MissingPermissionOffersTheSettingsOnce) {
  auto phone = this->phone();
  os->screenPermission = false;
  nextAnswer.reset();  // the settings alert stays open
  // Both requests are denied, but only one settings alert opens, because screenRecordingPromptOpen
  // stays set while it is open.
  EXPECT_EQ(deniedReason(*phone), QStringLiteral("permission_missing"));
  EXPECT_EQ(deniedReason(*phone), QStringLiteral("permission_missing"));
  ASSERT_TRUE(waitUntil([&] { return alerts->openAlertCount() == 1; }));
  drainEvents();
  EXPECT_EQ(alerts->shownAlerts().size(), 1u);
  EXPECT_EQ(alerts->shownAlerts()[0].title, QStringLiteral("Screen Recording Permission Needed"));
  EXPECT_TRUE(controller->screenRecordingPromptOpen);
  // Choosing Positive in the settings alert opens the host's screen-recording settings and then
  // clears the prompt flag.
  alerts->answerOpen(AlertButton::Positive);
  ASSERT_TRUE(waitUntil([&] { return os->methods().contains(QStringLiteral("openScreenRecordingSettings")); }));
  EXPECT_TRUE(waitUntil([&] { return !controller->screenRecordingPromptOpen; }));
}

TEST_F(ScreenViewingTest, AlwaysAllowIsRememberedAndTheGrantReachesThePhone) {
  auto phone = this->phone();
  nextAnswer = AlertButton::Neutral;
  // A fractional fps of 15.9 is truncated to 15, and maxWidth 1000 is applied to the server's
  // settings.
  const auto [type, ready] = request(*phone, Value::object({{"fps", 15.9}, {"maxWidth", 1000}}));
  ASSERT_EQ(type, QStringLiteral("screen_ready"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : ready.items()) keys.push_back(key);
  // The reply keys come in this exact order. w and h come from the capture (1280x800), not from
  // the requested width limit.
  EXPECT_EQ(keys, (std::vector<std::string>{"port", "token", "w", "h", "expiresInMs"}));
  EXPECT_EQ(ready["w"], 1280);
  EXPECT_EQ(ready["expiresInMs"], 10000);
  EXPECT_EQ(controller->screenServer->settings().fps(), 15);
  EXPECT_EQ(controller->screenServer->settings().maxWidth(), 1000);

  ASSERT_EQ(consentAlerts(), 1);
  const auto& alert = alerts->shownAlerts().back();
  EXPECT_EQ(alert.text.left(26), QStringLiteral("\"Test Phone\" (127.0.0.1) w"));
  EXPECT_EQ(alert.buttons, (QStringList{"Allow Once", "Deny", "Always Allow"}));
  // safeButton Negative makes the keyboard's default action a denial.
  EXPECT_EQ(alert.safeButton, AlertButton::Negative) << "Return and Escape deny";
  EXPECT_TRUE(controller->screenConsentedIps.contains(QStringLiteral("127.0.0.1")));
  EXPECT_EQ(prefs->getStringList(QStringLiteral("screenConsentedIps")), QStringList{QStringLiteral("127.0.0.1")});
  EXPECT_FALSE(controller->screenStreaming.value()) << "not live until the stream connects";

  // Another phone from the same address is not asked.
  auto second = this->phone();
  // If a consent alert opened here, it would stay open and request would get nothing. So
  // "screen_ready" shows that the address was already remembered.
  nextAnswer.reset();
  EXPECT_EQ(request(*second).first, QStringLiteral("screen_ready"));
  EXPECT_EQ(consentAlerts(), 1);

  // Clearing consents removes both the in-memory set and the stored preference key.
  ASSERT_FALSE(finishTask(controller->clearScreenConsents()).has_value());
  EXPECT_TRUE(controller->screenConsentedIps.empty());
  EXPECT_FALSE(prefs->contains(QStringLiteral("screenConsentedIps")));
}

TEST_F(ScreenViewingTest, StreamingStateAndTheHolderMessages) {
  auto phone = this->phone();
  auto other = this->phone();
  auto viewer = watch(*phone);
  ASSERT_TRUE(waitUntil([&] { return controller->screenStreaming.value(); }));

  // Another phone is refused as busy while a grant is held, without showing an alert.
  EXPECT_EQ(deniedReason(*other), QStringLiteral("busy"));
  EXPECT_EQ(consentAlerts(), 1) << "busy is answered without an alert";

  // Only the grant holder's messages count.
  other->send(QStringLiteral("screen_update"), Value::object({{"maxWidth", 640}}));
  other->send(QStringLiteral("screen_stop"));
  drainEvents();
  // There is no event to wait for when a message is ignored, so a fixed 100 ms pause gives those
  // messages time to be handled.
  waitUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(controller->screenServer->settings().maxWidth(), 1280);
  EXPECT_TRUE(controller->screenServer->hasViewer());

  // Updates from the grant holder are applied to the live server, with the width clamped and the
  // fps taken as given.
  phone->send(QStringLiteral("screen_update"), Value::object({{"maxWidth", 640}, {"fps", 3}}));
  ASSERT_TRUE(waitUntil([&] { return controller->screenServer->settings().maxWidth() == 640; }));
  EXPECT_EQ(controller->screenServer->settings().fps(), 3);
  ASSERT_TRUE(waitUntil([&] { return !viewer->messagesOfKind(3).empty(); }));

  phone->send(QStringLiteral("screen_stop"));
  ASSERT_TRUE(viewer->waitForClose());
  EXPECT_TRUE(waitUntil([&] { return !controller->screenStreaming.value(); }));
  // A stop the holder asked for closes the stream but does not send screen_stopped back.
  EXPECT_TRUE(phone->receivesNo(QStringLiteral("screen_stopped")));
}

TEST_F(ScreenViewingTest, StopsWithNoticeReachTheGrantHolder) {
  auto phone = this->phone();
  auto viewer = watch(*phone);
  // Permission is gone and capture fails, and the phone is told "permissionLost" rather than a
  // capture failure.
  os->screenPermission = false;
  os->captureReply = Value::object({{"error", "capture_timeout"}});
  const auto stopped = phone->waitFor(QStringLiteral("screen_stopped"));
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ((*stopped)["reason"], "permissionLost");
  EXPECT_TRUE(viewer->waitForClose());
  EXPECT_TRUE(waitUntil([&] { return !controller->screenStreaming.value(); }));

  // Switching viewing off tells a holder whose grant is not used yet.
  os->screenPermission = true;
  os->captureReply = frameReply(1280, 800);
  nextAnswer = AlertButton::Positive;
  ASSERT_EQ(request(*phone).first, QStringLiteral("screen_ready"));
  // This grant has not yet been used by a viewer, yet switching viewing off still tells the holder
  // "requested". It also removes the screen_v1 capability and stores the setting as false.
  ASSERT_FALSE(finishTask(controller->setAllowScreenViewing(false)).has_value());
  const auto off = phone->waitFor(QStringLiteral("screen_stopped"));
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ((*off)["reason"], "requested");
  EXPECT_FALSE(controller->capabilities.contains(QStringLiteral("screen_v1")));
  EXPECT_EQ(prefs->getBool(QStringLiteral("allowScreenViewing")), false);
}

// Allowed and connected are checked again after the alert is answered, not only before it is
// shown.
TEST_F(ScreenViewingTest, WaitsAreFollowedByFreshChecks) {
  // Viewing switched off while the alert is open: no grant.
  auto phone = this->phone();
  phone->send(QStringLiteral("screen_start"), Value::object());
  ASSERT_TRUE(waitUntil([&] { return alerts->openAlertCount() == 1; }));
  controller->allowScreenViewing.set(false);
  alerts->answerOpen(AlertButton::Positive);
  const auto denied = phone->waitFor(QStringLiteral("screen_denied"));
  ASSERT_TRUE(denied.has_value());
  EXPECT_EQ((*denied)["reason"], "disabled");
  EXPECT_FALSE(controller->screenServer->clientId());
  controller->allowScreenViewing.set(true);

  // A requester that left while its alert was open gets nothing and leaves nothing behind.
  phone->send(QStringLiteral("screen_start"), Value::object());
  ASSERT_TRUE(waitUntil([&] { return alerts->openAlertCount() == 1; }));
  // This is the capture count before the answer; it must not grow once the requester has gone.
  const int captures = static_cast<int>(os->methods().count(QStringLiteral("captureScreen")));
  phone->close();
  ASSERT_TRUE(waitUntil([&] { return controller->connectedClients.value().empty(); }));
  // "Always Allow" arrives after the phone left. The address is not remembered, nothing is
  // captured and no grant is held.
  alerts->answerOpen(AlertButton::Neutral);
  waitUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(controller->screenConsentedIps.empty());
  EXPECT_EQ(os->methods().count(QStringLiteral("captureScreen")), captures);
  EXPECT_FALSE(controller->screenServer->clientId());
}

// Losing the control connection closes the stream and clears the grant holder. The phone cannot be
// sent screen_stopped because its connection is already gone.
TEST_F(ScreenViewingTest, AViewerWhoseControlConnectionDropsIsStoppedSilently) {
  auto phone = this->phone();
  auto viewer = watch(*phone);
  ASSERT_TRUE(waitUntil([&] { return controller->screenStreaming.value(); }));
  phone->close();
  ASSERT_TRUE(viewer->waitForClose());
  EXPECT_TRUE(waitUntil([&] { return !controller->screenStreaming.value(); }));
  EXPECT_FALSE(controller->screenServer->clientId());
}

}  // namespace
}  // namespace glidex::test
