/*
 * Takes each text frame from a phone through handshake, decryption, parsing, authorization and
 * dispatch. A handshake reply sets the session key, and every later frame must be encrypted. Each
 * decrypted frame is JSON whose "type" picks a handler from a name table and whose "data" the
 * handler reads through MessageData. "auth" is judged against the stored password under a
 * per-address throttle, and only one attempt per connection may run at a time. Apart from ping and
 * pong, only authenticated phones get other commands, and each phone's commands start in arrival
 * order through its turn queue.
 */
#include "app/core/services/desktop/message_dispatcher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <QScopeGuard>
#include <QWebSocket>
#include <qcoro/qcorotimer.h>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "app/core/services/desktop/accessibility_monitor.h"
#include "app/core/services/desktop/capabilities_and_apps.h"
#include "app/core/services/desktop/control_server.h"
#include "app/core/services/desktop/device_manager.h"
#include "app/core/services/desktop/file_transfer.h"
#include "app/core/services/desktop/keyboard_commands.h"
#include "app/core/services/desktop/media_system_commands.h"
#include "app/core/services/desktop/message_data.h"
#include "app/core/services/desktop/now_playing.h"
#include "app/core/services/desktop/pointer_commands.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/screen/screen_viewing.h"
#include "app/core/services/settings_controller.h"
#include "app/core/utils/encryption_utils.h"
#include "engine/engine.h"
#include "engine/plugins/window_manager.h"
#include "engine/state/service_registry.h"

namespace glidex {
namespace {

// How long an "auth" waits for the password and blocked list to leave Loading, and how often it
// checks: at most 10 s / 20 ms = 500 checks.
constexpr auto kPasswordLoadWait = std::chrono::seconds(10);
constexpr auto kPasswordLoadPoll = std::chrono::milliseconds(20);
// Matched by isHandshakeReply against the raw frame, before any decryption or parsing.
constexpr QLatin1StringView kHandshakeReplyMarker{"\"type\":\"handshake_reply\""};

using Sha256 = std::array<unsigned char, 32>;

// One-shot SHA-256 through OpenSSL's EVP_Digest; for this digest the written length is 32, the
// size of the array.
Sha256 sha256(const QByteArray& bytes) {
  Sha256 digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// Compares without an early exit, and hashing first hides the lengths too.
bool equalInConstantTime(const QString& a, const QString& b) {
  // Both sides become 32 bytes, so CRYPTO_memcmp always compares equal lengths: "abc" against
  // "abcd" takes as long as against "xyz".
  const Sha256 left = sha256(a.toUtf8());
  const Sha256 right = sha256(b.toUtf8());
  return CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

// Deeper JSON is refused before it is parsed: copying, printing or destroying a
// value recurses once per level. The channel codec allows the same depth.
constexpr int kMaxJsonDepth = 64;

// Scans the raw text for bracket nesting and skips brackets inside strings. A backslash in a
// string skips the next character, so \" does not end the string. Example: {"a":[[1]]} reaches
// depth 3, and "[[[" inside a string adds nothing.
bool nestsWithin(QByteArrayView json, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : json) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Stops at the first opening bracket past the limit, without reading the rest: with maxDepth
      // 64, the 65th unclosed bracket returns false.
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Depth is checked before parsing, so a too-deep message never becomes a recursive value. Both
// refusals throw fixed texts, which _handleMessage logs.
engine::Value parseJson(QByteArrayView utf8) {
  if (!nestsWithin(utf8, kMaxJsonDepth)) throw std::runtime_error("message nests too deeply");
  // Parse errors are not rethrown: their messages quote the input, and a
  // decrypted message can hold a password.
  engine::Value value = engine::Value::parse(utf8.begin(), utf8.end(), nullptr, false);
  // A discarded value is how the non-throwing parse reports a failure.
  if (value.is_discarded()) throw std::runtime_error("message is not valid JSON");
  return value;
}

// Used for the handshake reply, which arrives as plain text rather than as decrypted bytes.
engine::Value parseJson(const QString& text) { return parseJson(QByteArrayView(text.toUtf8())); }

// Cuts a number toward zero for an integer setting; refuses what no integer holds.
[[maybe_unused]] std::optional<std::int64_t> wholeNumber(std::optional<double> value, const char* key) {
  if (!value) return std::nullopt;
  const double cut = std::trunc(*value);
  if (!std::isfinite(cut) || std::fabs(cut) > 9.0e15) throw MessageDataError(std::string("\"") + key + "\" is out of range");
  return static_cast<std::int64_t>(cut);
}

}  // namespace

// A cheap text test: the frame must start with '{' and contain the marker exactly, with no spaces.
// So {"type": "handshake_reply"} with a space is not taken as a reply and goes down the encrypted
// path.
bool MessageDispatcher::isHandshakeReply(const QString& text) {
  return text.startsWith(QLatin1Char('{')) && text.contains(kHandshakeReplyMarker);
}

// Every failure below is caught at the end and logged against the client; nothing is rethrown, and
// no error reply goes to the phone.
QCoro::Task<> MessageDispatcher::_handleMessage(QString text, ClientPtr client) {
  try {
    if (isHandshakeReply(text)) {
      // Three cases: a phone not yet encrypted has its reply accepted; one that is encrypted but
      // not authenticated is let go; an authenticated one keys its session again.
      if (client->encrypted && !controller_.authenticatedClients.contains(client->id)) {
        // Keying again and again before "auth" only costs the desktop.
        controller_.server().letGo(*client, QStringLiteral("a second handshake reply before \"auth\""));
        co_return;
      }
      acceptHandshakeReply(text, *client);
      controller_.server().startWaitingForAuth(*client);
      co_return;
    }
    // Anything but a handshake reply that arrives before keying is dropped with a warning and
    // never parsed.
    if (!client->encrypted) {
      controller_.server().logAbout(*client, Logger::Level::Warning,
                                    QStringLiteral("Dropped unencrypted message from ") + client->ip);
      co_return;
    }
    std::optional<QByteArray> plain = EncryptionUtils::decryptText(client->clientSession, text);
    // A failed decryption and an empty plaintext are treated alike: logged and dropped.
    if (!plain || plain->isEmpty()) {
      controller_.server().logAbout(*client, Logger::Level::Warning,
                                    QStringLiteral("Failed to decrypt message from ") + client->ip);
      co_return;
    }
    // Malformed UTF-8 is read with U+FFFD in its place, as the phone's text decoder does.
    if (!QByteArrayView(*plain).isValidUtf8()) *plain = QString::fromUtf8(*plain).toUtf8();
    engine::Value message = parseJson(QByteArrayView(*plain));
    // Drops the decrypted bytes once they are parsed; from here only the parsed value carries the
    // content.
    plain.reset();
    // A top-level array, string or number is ignored without a log.
    if (!message.is_object()) co_return;
    std::optional<QString> type;
    // An absent or null "type" leaves type empty. It is then logged as "null" and finds no
    // handler.
    if (const auto it = message.find("type"); it != message.end() && !it->is_null()) {
      if (!it->is_string()) throw MessageDataError("\"type\" must be text");
      type = QString::fromStdString(it->get_ref<const std::string&>());
    }
    // Moved out of the message, not copied: every phone message passes here.
    const auto dataIt = message.find("data");
    // Absent "data" becomes a null value. MessageData reads every key of it as absent, and
    // handlers that check isObject() do nothing.
    const engine::Value data = dataIt != message.end() ? std::move(*dataIt) : engine::Value();

    // Stamped only after a frame decrypts and parses, so frames that cannot be read do not count
    // as activity.
    client->lastActivity = Clock::monotonicNow();

    // "auth" is handled before the authorization check and outside the turn queue, so it can run
    // while earlier commands are still waiting.
    if (type == QLatin1String("auth")) {
      const bool accepted = co_await handleAuth(client, data);
      // An authenticated phone may send larger frames.
      controller_.server().applyReadCaps(*client);
      // Only an accepted "auth" hides the window; a refused one leaves it as it was.
      if (accepted) co_await hideWindowAfterConnect();
      co_return;
    }
    const QString typeText = type.value_or(QStringLiteral("null"));
    // ping and pong pass without authentication. pong has no row in the table, so it is then
    // logged as an unknown type.
    const bool isLiveness = type == QLatin1String("ping") || type == QLatin1String("pong");
    if (!controller_.authenticatedClients.contains(client->id) && !isLiveness) {
      controller_.server().logAbout(
          *client, Logger::Level::Warning,
          QStringLiteral("Blocked unauthorized command: ") + escapeForLog(typeText) + QStringLiteral(" from ") + client->ip);
      co_return;
    }

    // From here to the start of its handler a message keeps its place among the
    // phone's messages: one that waits for the accessibility prompt is not overtaken.
    TurnQueue::Turn turn(client->turns);
    co_await turn.ready();
    // Every command, even a ping, awaits the accessibility check while holding its turn, so later
    // messages wait behind any prompt.
    co_await controller_.accessibility()._promptAccessibilityIfNeeded(true);

    // The table maps several aliases to one handler, for example "tap" and "click" both lead to
    // mouseClick.
    const RowHandler handler = type ? rowFor(*type) : nullptr;
    if (!handler) {
      controller_.server().logAbout(*client, Logger::Level::Warning,
                                    QStringLiteral("Unknown message type: ") + escapeForLog(typeText));
      co_return;
    }
    const MessageData reader(data);
    // Runs up to its first wait, having passed its call on in order; then the next message may go.
    QCoro::Task<> handling = (this->*handler)(client, reader);
    turn.end();
    // Exceptions from the handler, such as a MessageDataError for a wrongly typed key, surface
    // here and are logged by the catch below.
    co_await std::move(handling);
  } catch (const std::exception& error) {
    controller_.server().logAbout(*client, Logger::Level::Error,
                                  QStringLiteral("Error handling message: ") + escapeForLog(QString::fromUtf8(error.what())));
  } catch (...) {
    controller_.server().logAbout(*client, Logger::Level::Error, QStringLiteral("Error handling message: unknown error"));
  }
}

// Reads a required publicKey, which must be strict Base64, and an optional deviceName that
// defaults to "Mobile Device". A bad field throws before the client is changed, so a rejected
// reply leaves the existing session as it was.
void MessageDispatcher::acceptHandshakeReply(const QString& text, ConnectedClient& client) {
  const engine::Value reply = parseJson(text);
  const MessageData fields(reply);
  if (!reply.is_object()) throw MessageDataError("handshake reply is not an object");
  const QString publicKeyText = fields.requiredText("publicKey");
  const auto publicKey = EncryptionUtils::decodeBase64Strict(publicKeyText.toLatin1());
  if (!publicKey) throw MessageDataError("\"publicKey\" is not Base64");
  const QString deviceName = fields.text({"deviceName"}).value_or(QStringLiteral("Mobile Device"));

  client.deviceName = deviceName;
  controller_.connectedClients.refresh();
  // Synchronous: a message right behind this reply must already find the key.
  EncryptionUtils::deriveSessionKey(client.clientSession, *publicKey);
  // Set only after the key exists. From here every frame from this phone must be encrypted, and
  // replies to it can be sent.
  client.encrypted = true;
  controller_.server().logAbout(client, Logger::Level::Info, QStringLiteral("🔒 E2EE Session established with ") + client.ip);
}

// Fails closed: a missing settings service, a password still unknown, or a blocked list still
// unknown each refuse. An empty stored password accepts any offer, even none; otherwise the offer
// must match exactly.
bool MessageDispatcher::_passwordAccepts(const std::optional<QString>& offered) const {
  const auto& registry = engine::ServiceRegistry::instance();
  // Without the stored password there is nothing to judge against: refuse.
  if (!registry.isRegistered<SettingsController>()) return false;
  const SettingsController& settings = controller_._settings();
  if (!settings.isPasswordKnown()) return false;
  // An address blocked in a list that is still unknown must not get in.
  if (!controller_.devices().blockedIpsKnown()) return false;
  const QString stored = settings.password.value();
  if (stored.isEmpty()) return true;
  return offered && equalInConstantTime(*offered, stored);
}

// Polls until neither the password nor the blocked list is Loading, or until the deadline passes.
// It never reports which happened, so the caller must check again whether both became known.
QCoro::Task<> MessageDispatcher::waitForStoredPassword() {
  // The keyring answers within moments of start-up (each read is bounded in time);
  // a phone that authenticates before that waits for it instead of being judged
  // against an unknown password or blocked list.
  const auto deadline = Clock::monotonicNow() + kPasswordLoadWait;
  const auto stillLoading = [this] {
    const auto& registry = engine::ServiceRegistry::instance();
    const bool passwordLoading =
        registry.isRegistered<SettingsController>() &&
        registry.find<SettingsController>().passwordState.value() == SettingsController::PasswordState::Loading;
    return passwordLoading || controller_.devices().blockedIpsState() == DeviceManager::BlockedListState::Loading;
  };
  // Each pass reads the states again, so a load that finishes between polls ends the wait at the
  // next check.
  while (stillLoading() && Clock::monotonicNow() < deadline) {
    co_await QCoro::sleepFor(kPasswordLoadPoll);
  }
}

// Returns whether the phone is now authenticated. The steps run in order: the throttle check, the
// one-attempt-per-connection rule, then reloading and waiting for the stored data. After that it
// checks again that the connection still exists, and only then judges the password.
QCoro::Task<bool> MessageDispatcher::handleAuth(ClientPtr client, const engine::Value& data) {
  std::optional<QString> offered;
  // A password that is not text is treated as none instead of throwing, unlike the MessageData
  // reads. It still passes when the stored password is empty.
  if (data.is_object()) {
    const auto it = data.find("password");
    if (it != data.end() && it->is_string()) offered = QString::fromStdString(it->get_ref<const std::string&>());
  }
  // Too many wrong passwords from this address: refused without comparing.
  if (authThrottle_.isHeldBack(client->ip)) {
    _sendToClient(*client, QStringLiteral("auth_failed"), engine::Value::object());
    co_return false;
  }
  // One attempt at a time per connection: more meanwhile are refused at once, so
  // the line of passwords to compare holds at most one per connection.
  if (!authInFlight_.try_emplace(client.get()).second) {
    _sendToClient(*client, QStringLiteral("auth_failed"), engine::Value::object());
    co_return false;
  }
  // The entry is erased on every exit from the coroutine, including the early returns and
  // exceptions.
  const auto inFlight = qScopeGuard([this, key = client.get()] { authInFlight_.erase(key); });
  // A keyring that was locked or not running at start is asked again (rate-limited),
  // so the program recovers without a restart.
  if (engine::ServiceRegistry::instance().isRegistered<SettingsController>()) {
    controller_._settings().reloadIfUnreadable();
  }
  controller_.devices().reloadBlockedIpsIfUnreadable();
  co_await waitForStoredPassword();
  // A phone that left meanwhile must not come back as an authenticated id.
  if (controller_.findClient(client->id) != client) co_return false;
  if (controller_.blockedIps().contains(client->ip)) {
    // It connected while the blocked list was still being read.
    controller_.server().logAbout(*client, Logger::Level::Warning, QStringLiteral("Blocked IP tried to connect: ") + client->ip);
    controller_.server().disconnectClient(client);
    co_return false;
  }
  // judged is false when either store is still unknown after the wait. finishAuth then refuses
  // without counting a failure against the address.
  const bool judged = engine::ServiceRegistry::instance().isRegistered<SettingsController>() &&
                      controller_._settings().isPasswordKnown() && controller_.devices().blockedIpsKnown();
  // An empty stored password or an unknown store skips the rate-limited queue, since no comparison
  // is made.
  if (!judged || controller_._settings().password.value().isEmpty()) co_return finishAuth(*client, offered, judged);

  // Passwords are compared at a bounded rate across all addresses: this one waits its turn.
  const auto turn = authThrottle_.reserveTurn(client->ip);
  if (!turn) {
    _sendToClient(*client, QStringLiteral("auth_failed"), engine::Value::object());
    co_return false;
  }
  // The ticket is stored so that connectionLeft can withdraw it if the phone leaves while waiting.
  authInFlight_[client.get()] = *turn;
  const auto endTurn = qScopeGuard([this, ticket = *turn] { authThrottle_.endTurn(ticket); });
  // Withdrawn: the connection left, and the attempt was counted as a wrong password.
  if (!co_await authThrottle_.turn(*turn)) co_return false;
  // The connection is checked again because the throttle wait may have been long.
  if (controller_.findClient(client->id) != client) co_return false;
  // Another attempt from the address may have failed meanwhile.
  if (authThrottle_.isHeldBack(client->ip)) {
    _sendToClient(*client, QStringLiteral("auth_failed"), engine::Value::object());
    co_return false;
  }
  co_return finishAuth(*client, offered, true);
}

// Only withdraws a queued turn; the authInFlight_ entry itself is erased by handleAuth's guard
// when that coroutine ends.
void MessageDispatcher::connectionLeft(const ConnectedClient& client) {
  const auto it = authInFlight_.find(&client);
  if (it != authInFlight_.end() && it->second) authThrottle_.withdraw(*it->second);
}

// judged decides whether a refusal counts toward the per-address limit. On success, the id joins
// the authenticated set and the server is told before auth_success is sent. So the phone is
// already authorised by the time it reads the reply.
bool MessageDispatcher::finishAuth(ConnectedClient& client, const std::optional<QString>& offered, bool judged) {
  if (!_passwordAccepts(offered)) {
    // Only a compared password counts as a guess; an unknown store fails closed.
    if (judged) authThrottle_.recordFailure(client.ip);
    // An earlier successful "auth" stays in force.
    _sendToClient(client, QStringLiteral("auth_failed"), engine::Value::object());
    return false;
  }
  authThrottle_.recordSuccess(client.ip);
  controller_.authenticatedClients.insert(client.id);
  controller_.server().authenticated(client);
  _sendToClient(client, QStringLiteral("auth_success"), engine::Value::object());
  return true;
}

QCoro::Task<> MessageDispatcher::hideWindowAfterConnect() {
  try {
    // Does nothing when there is no engine or no window-manager plugin. A failed hide is logged,
    // not passed on to the caller.
    if (engine::Engine::exists() && engine::Engine::instance().hasPlugin<engine::WindowManager>()) {
      co_await engine::Engine::instance().plugin<engine::WindowManager>().hide();
    }
  } catch (const std::exception& error) {
    controller_.log.warning(QStringLiteral("Failed to hide window after connect: ") + QString::fromUtf8(error.what()));
  }
}

// ---- sending ----

void MessageDispatcher::_sendToClient(const ConnectedClient& client, const QString& type, const engine::Value& data) {
  // Sends nothing, silently, when the client has no channel, is not yet encrypted, or lacks room
  // to send. Errors are logged rather than thrown, so any handler can reply without its own try.
  try {
    const auto it = controller_.clientChannels.find(client.id);
    if (it == controller_.clientChannels.end() || !it->second) return;
    if (!client.encrypted) return;
    // A phone that does not read what it is sent is let go, not buffered for.
    if (!controller_.server().hasRoomToSend(client, *it->second)) return;

    engine::Value envelope = engine::Value::object();
    envelope["type"] = type.toStdString();
    // A null data goes out as {}, so the phone always finds an object under "data".
    envelope["data"] = data.is_null() ? engine::Value::object() : data;
    envelope["timestamp"] = Clock::wallMillis();
    const std::string json = envelope.dump();
    const QByteArray encrypted = EncryptionUtils::encryptText(client.clientSession, QByteArrayView(json));
    // An empty result from encryption counts as a failure, and nothing is sent.
    if (encrypted.isEmpty()) return;
    // The encrypted bytes are sent as Latin-1 text, one character per byte.
    it->second->sendTextMessage(QString::fromLatin1(encrypted));
  } catch (const std::exception& error) {
    controller_.log.error(QStringLiteral("Error sending to client: ") + escapeForLog(QString::fromUtf8(error.what())));
  }
}

// Pushes, unlike replies, also need authentication. A keyed but unauthenticated phone still gets
// replies such as pong or auth_failed, but no pushed updates.
bool MessageDispatcher::canPush(const ConnectedClient& client) const {
  return client.encrypted && controller_.authenticatedClients.contains(client.id);
}

void MessageDispatcher::pushToClient(const ConnectedClient& client, const QString& type, const engine::Value& data) {
  if (canPush(client)) _sendToClient(client, type, data);
}

void MessageDispatcher::broadcast(const engine::Value& data) {
  // Loops over a copy of the list, so a change to the list during a send does not disturb the
  // loop.
  for (const ClientPtr& client : std::vector(controller_.connectedClients.value())) {
    pushToClient(*client, QStringLiteral("displays"), data);
  }
}

// ---- the dispatch table ----

MessageDispatcher::RowHandler MessageDispatcher::rowFor(const QString& type) {
  struct Row {
    std::initializer_list<const char*> names;
    RowHandler handler;
  };
  // Built once on first use by flattening each row's aliases into one name-to-handler map; after
  // that, each lookup is a single hash find.
  static const std::unordered_map<std::string, RowHandler> byName = [] {
    const Row rows[] = {
        {{"mouse_move", "mouseMove", "move"}, &MessageDispatcher::mouseMove},
        {{"get_clipboard", "getClipboard"}, &MessageDispatcher::getClipboard},
        {{"set_clipboard", "setClipboard"}, &MessageDispatcher::setClipboard},
        {{"mouse_click", "mouseClick", "click", "tap", "single_tap"}, &MessageDispatcher::mouseClick},
        {{"mouse_double_click", "mouseDoubleClick", "double_click", "doubleTap", "double_tap"},
         &MessageDispatcher::mouseDoubleClick},
        {{"mouse_right_click", "mouseRightClick", "right_click", "rightClick", "two_finger_tap", "twoFingerTap"},
         &MessageDispatcher::mouseRightClick},
        {{"mouse_down", "mouseDown", "touch_down"}, &MessageDispatcher::mouseDown},
        {{"mouse_up", "mouseUp", "touch_up"}, &MessageDispatcher::mouseUp},
        {{"scroll", "swipe"}, &MessageDispatcher::scroll},
        {{"key_press", "keyPress"}, &MessageDispatcher::keyPress},
        {{"key_down", "keyDown"}, &MessageDispatcher::keyDown},
        {{"key_up", "keyUp"}, &MessageDispatcher::keyUp},
        {{"text", "type", "typeText"}, &MessageDispatcher::typeText},
        {{"media_control", "mediaControl", "media"}, &MessageDispatcher::mediaControl},
        {{"now_playing_subscribe", "nowPlayingSubscribe"}, &MessageDispatcher::nowPlayingSubscribe},
        {{"get_now_playing", "getNowPlaying"}, &MessageDispatcher::getNowPlaying},
        {{"media_seek", "mediaSeek"}, &MessageDispatcher::mediaSeek},
        {{"system_control", "systemControl", "system"}, &MessageDispatcher::systemControl},
        {{"presentation", "presentationControl", "presenter"}, &MessageDispatcher::presentation},
        {{"ping"}, &MessageDispatcher::ping},
        {{"get_running_apps", "get_displays", "screen_displays"}, &MessageDispatcher::getDisplays},
        {{"screen_start"}, &MessageDispatcher::screenStart},
        {{"screen_update"}, &MessageDispatcher::screenUpdate},
        {{"screen_keyframe"}, &MessageDispatcher::screenKeyframe},
        {{"screen_stop"}, &MessageDispatcher::screenStop},
        {{"mouse_move_abs", "mouseMoveAbs"}, &MessageDispatcher::mouseMoveAbs},
        {{"move_window_to_display", "moveWindowToDisplay"}, &MessageDispatcher::moveWindowToDisplay},
        {{"get_dock_apps", "running_apps", "get_apps", "getApps"}, &MessageDispatcher::getApps},
        {{"get_app_icon", "getAppIcon"}, &MessageDispatcher::getAppIcon},
        {{"launch_app", "launchApp"}, &MessageDispatcher::launchApp},
        {{"file_transfer_accepted"}, &MessageDispatcher::fileTransferAccepted},
        {{"file_transfer_declined"}, &MessageDispatcher::fileTransferDeclined},
        {{"file_transfer_start"}, &MessageDispatcher::fileTransferStart},
        {{"file_transfer_request"}, &MessageDispatcher::fileTransferRequest},
        {{"file_transfer_end"}, &MessageDispatcher::fileTransferEnd},
    };
    std::unordered_map<std::string, RowHandler> map;
    for (const Row& row : rows) {
      for (const char* name : row.names) map.emplace(name, row.handler);  // the first row wins
    }
    return map;
  }();
  const auto it = byName.find(type.toStdString());
  // Names match exactly, including case: "Mouse_Move" finds nothing.
  return it == byName.end() ? nullptr : it->second;
}

QCoro::Task<> MessageDispatcher::mouseMove(ClientPtr, const MessageData& data) {
  // A missing delta counts as 0, so {} moves nothing. A wrongly typed dx throws even when x holds
  // a number.
  const double dx = data.number({"dx", "x", "deltaX"}).value_or(0.0);
  const double dy = data.number({"dy", "y", "deltaY"}).value_or(0.0);
  co_await controller_.pointer()._handleMouseMove(dx, dy);
}

QCoro::Task<> MessageDispatcher::getClipboard(ClientPtr client, const MessageData&) {
  co_await controller_.keyboard().replyClipboard(client);
}

QCoro::Task<> MessageDispatcher::setClipboard(ClientPtr, const MessageData& data) {
  if (const auto content = data.text({"content"})) co_await controller_.keyboard().setClipboard(*content);
}

QCoro::Task<> MessageDispatcher::mouseClick(ClientPtr, const MessageData& data) {
  QString button = data.text({"button"}).value_or(QStringLiteral("left"));
  co_await controller_.pointer()._handleMouseClick(std::move(button));
}

QCoro::Task<> MessageDispatcher::mouseDoubleClick(ClientPtr, const MessageData&) {
  co_await controller_.pointer()._handleMouseDoubleClick();
}

QCoro::Task<> MessageDispatcher::mouseRightClick(ClientPtr, const MessageData&) {
  co_await controller_.pointer()._handleMouseRightClick();
}

QCoro::Task<> MessageDispatcher::mouseDown(ClientPtr client, const MessageData& data) {
  // The press and release handlers, scroll and the action commands ignore non-object data
  // entirely, while moves and clicks run with defaults.
  if (!data.isObject()) co_return;
  QString button = data.text({"button"}).value_or(QStringLiteral("left"));
  co_await controller_.pointer()._handleMouseDown(client, std::move(button));
}

QCoro::Task<> MessageDispatcher::mouseUp(ClientPtr client, const MessageData& data) {
  if (!data.isObject()) co_return;
  QString button = data.text({"button"}).value_or(QStringLiteral("left"));
  co_await controller_.pointer()._handleMouseUp(client, std::move(button));
}

QCoro::Task<> MessageDispatcher::scroll(ClientPtr, const MessageData& data) {
  if (!data.isObject()) co_return;
  const double amount = data.number({"delta", "dy", "amount"}).value_or(0.0);
  bool horizontal = false;
  // An explicit boolean wins. Otherwise only a direction exactly equal to "horizontal" turns the
  // scroll sideways, and a non-text direction is simply unequal, not an error.
  if (const auto flag = data.boolean({"horizontal", "isHorizontal"})) {
    horizontal = *flag;
  } else {
    const auto direction = data.raw().find("direction");
    horizontal = direction != data.raw().end() && *direction == "horizontal";
  }
  co_await controller_.keyboard()._handleScroll(amount, horizontal);
}

QCoro::Task<> MessageDispatcher::keyPress(ClientPtr, const MessageData& data) {
  // Without a text "key" nothing happens; non-object data also ends here.
  if (const auto key = data.text({"key"})) co_await controller_.keyboard()._handleKeyPress(*key);
}

QCoro::Task<> MessageDispatcher::keyDown(ClientPtr client, const MessageData& data) {
  if (const auto key = data.text({"key"})) co_await controller_.keyboard()._handleKeyDown(client, *key);
}

QCoro::Task<> MessageDispatcher::keyUp(ClientPtr client, const MessageData& data) {
  if (const auto key = data.text({"key"})) co_await controller_.keyboard()._handleKeyUp(client, *key);
}

QCoro::Task<> MessageDispatcher::typeText(ClientPtr, const MessageData& data) {
  if (const auto text = data.text({"text"})) co_await controller_.keyboard()._handleText(*text);
}

QCoro::Task<> MessageDispatcher::mediaControl(ClientPtr, const MessageData& data) {
  if (!data.isObject()) co_return;
  if (auto action = data.text({"action"})) co_await controller_.mediaSystem()._handleMediaControl(std::move(*action));
}

QCoro::Task<> MessageDispatcher::nowPlayingSubscribe(ClientPtr client, const MessageData& data) {
  // Only "enabled" exactly false unsubscribes; anything else subscribes.
  const auto enabled = data.isObject() ? data.raw().find("enabled") : data.raw().end();
  // Non-object data also subscribes.
  const bool subscribe = !(data.isObject() && enabled != data.raw().end() && *enabled == false);
  controller_.nowPlaying()._setNowPlayingSubscribed(client, subscribe);
  co_return;
}

QCoro::Task<> MessageDispatcher::getNowPlaying(ClientPtr client, const MessageData&) {
  co_await controller_.nowPlaying()._pushNowPlaying(client, true);
}

QCoro::Task<> MessageDispatcher::mediaSeek(ClientPtr, const MessageData& data) {
  const auto position = data.number({"position"});
  // A missing or negative position is ignored; 0 seeks to the start.
  if (!position || *position < 0) co_return;
  co_await controller_.nowPlaying().seek(*position);
}

QCoro::Task<> MessageDispatcher::systemControl(ClientPtr, const MessageData& data) {
  if (!data.isObject()) co_return;
  if (auto action = data.text({"action"})) co_await controller_.mediaSystem()._handleSystemControl(std::move(*action));
}

QCoro::Task<> MessageDispatcher::presentation(ClientPtr, const MessageData& data) {
  if (!data.isObject()) co_return;
  if (auto action = data.text({"action"})) co_await controller_.mediaSystem()._handlePresentation(std::move(*action));
}

QCoro::Task<> MessageDispatcher::ping(ClientPtr client, const MessageData&) {
  // Replies even before authentication, as long as the session is encrypted; no data is read.
  _sendToClient(*client, QStringLiteral("pong"), engine::Value::object());
  co_return;
}

QCoro::Task<> MessageDispatcher::getDisplays(ClientPtr client, const MessageData&) {
  co_await controller_.capabilitiesAndApps().replyDisplays(client);
}

QCoro::Task<> MessageDispatcher::screenStart(ClientPtr client, const MessageData& data) {
  const engine::Value empty = engine::Value::object();
  // Non-object data is replaced by an empty object, so the screen handler reads every key as
  // absent. empty lives in the coroutine frame across the await.
  const MessageData request(data.isObject() ? data.raw() : empty);
  bool failed = false;
  try {
    co_await controller_.screenViewing().handleScreenStart(client, request);
  } catch (const std::exception& error) {
    controller_.log.error(QStringLiteral("screen_start failed: ") + QString::fromUtf8(error.what()));
    failed = true;
  }
  // The denial is sent after the catch block because co_await is not allowed inside a handler. Any
  // exception from the start ends in a denial with the reason "error".
  if (failed) controller_.screenViewing().denyScreen(*client, QStringLiteral("error"));
}

QCoro::Task<> MessageDispatcher::screenUpdate(ClientPtr client, const MessageData& data) {
  co_await controller_.screenViewing().handleUpdate(client, data);
}

QCoro::Task<> MessageDispatcher::screenKeyframe(ClientPtr client, const MessageData&) {
  controller_.screenViewing().handleKeyframe(*client);
  co_return;
}

QCoro::Task<> MessageDispatcher::screenStop(ClientPtr client, const MessageData&) {
  co_await controller_.screenViewing().handleStop(client);
}

QCoro::Task<> MessageDispatcher::mouseMoveAbs(ClientPtr, const MessageData& data) {
  if (!data.isObject()) co_return;
  // x and y are required: a missing or non-numeric one throws, and the dispatcher logs it. display
  // is optional.
  const double x = data.requiredNumber("x");
  const double y = data.requiredNumber("y");
  auto display = data.text({"display"});
  co_await controller_.pointer()._handleMouseMoveAbs(x, y, std::move(display));
}

QCoro::Task<> MessageDispatcher::moveWindowToDisplay(ClientPtr, const MessageData& data) {
  if (!data.isObject()) co_return;
  co_await controller_.capabilitiesAndApps().moveWindowToDisplay(data.requiredText("display"));
}

QCoro::Task<> MessageDispatcher::getApps(ClientPtr client, const MessageData&) {
  co_await controller_.capabilitiesAndApps().replyApps(client);
}

QCoro::Task<> MessageDispatcher::getAppIcon(ClientPtr client, const MessageData& data) {
  // Both spellings are accepted, and bundleId wins when both are present.
  if (const auto bundleId = data.text({"bundleId", "bundle_id"})) {
    co_await controller_.capabilitiesAndApps().replyAppIcon(client, *bundleId);
  }
}

QCoro::Task<> MessageDispatcher::launchApp(ClientPtr, const MessageData& data) {
  if (const auto bundleId = data.text({"bundleId", "bundle_id"})) {
    co_await controller_.capabilitiesAndApps().launchApp(*bundleId);
  }
}

QCoro::Task<> MessageDispatcher::fileTransferAccepted(ClientPtr client, const MessageData&) {
  // Accept and decline share one call, told apart by the flag.
  controller_.fileTransfer().onOfferAnswer(client, true);
  co_return;
}

QCoro::Task<> MessageDispatcher::fileTransferDeclined(ClientPtr client, const MessageData&) {
  controller_.fileTransfer().onOfferAnswer(client, false);
  co_return;
}

QCoro::Task<> MessageDispatcher::fileTransferStart(ClientPtr, const MessageData&) {
  // Only logs: a start without an open file is not refused here.
  if (!controller_.fileTransfer().hasOpenFile()) {
    controller_.log.warning(QStringLiteral("file_transfer_start with no open sink (declined?)"));
  }
  co_return;
}

QCoro::Task<> MessageDispatcher::fileTransferRequest(ClientPtr client, const MessageData& data) {
  co_await controller_.fileTransfer().onOffer(std::move(client), data);
}

QCoro::Task<> MessageDispatcher::fileTransferEnd(ClientPtr client, const MessageData&) {
  co_await controller_.fileTransfer().onEnd(std::move(client));
}

}  // namespace glidex
