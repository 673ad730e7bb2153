/*
 * Runs the control side of screen viewing on top of the DesktopController it is given. A start
 * request must pass the viewing setting, the system permission, a busy check and the user's
 * consent before the shared stream server is asked for a grant. The server is created lazily
 * inside the controller. It reports stops, going live and debug notes through callbacks that first
 * check a shared liveness flag, so those callbacks go quiet once this object is destroyed. Any
 * co_await can let the phone leave or the setting change, so the checks are repeated after each
 * wait. Changes to the stream recompute the controller's streaming flag and the tray's viewer
 * text.
 */
#include "app/core/services/screen/screen_viewing.h"

#include <exception>

#include "app/core/services/desktop/capabilities_and_apps.h"
#include "app/core/services/desktop/message_data.h"
#include "app/core/services/desktop/message_dispatcher.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/screen/consent_alert_text.h"
#include "app/core/services/screen/screen_request.h"
#include "app/core/services/system_control_service.h"
#include "app/core/services/tray_service.h"
#include "engine/engine.h"
#include "engine/plugins/alerts.h"
#include "engine/plugins/preferences_store.h"
#include "engine/plugins/window_manager.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"
#include "engine/state/uncaught_errors.h"

namespace glidex {
namespace {

// The preference keys used to persist the viewing switch and the list of addresses with lasting
// consent.
const QString kAllowKey = QStringLiteral("allowScreenViewing");
const QString kConsentedKey = QStringLiteral("screenConsentedIps");

// This is only meaningful inside a catch block, because it describes the exception currently being
// handled.
QString failureText() { return QString::fromStdString(engine::describeException(std::current_exception())); }
QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Returns null when no engine is running or the plugin is not installed, so callers can skip that
// step instead of throwing.
template <class Plugin>
Plugin* pluginOrNull() {
  if (!engine::Engine::exists()) return nullptr;
  auto& running = engine::Engine::instance();
  return running.hasPlugin<Plugin>() ? &running.plugin<Plugin>() : nullptr;
}

// Shows or hides the app's one window; errors go to the caller.
QCoro::Task<> showWindow() {
  if (auto* windows = pluginOrNull<engine::WindowManager>()) co_await windows->show();
}
// Errors are swallowed here so that a failing hide never stops a consent or settings prompt from
// finishing.
QCoro::Task<> hideWindowQuietly() {
  try {
    if (auto* windows = pluginOrNull<engine::WindowManager>()) co_await windows->hide();
  } catch (...) {
  }
}

// The answer assumed when no alert could be shown. It is neither Positive nor Neutral, so
// confirmScreenConsent treats it as a refusal.
engine::AlertButton refused() { return engine::AlertButton::Dismissed; }

}  // namespace

ScreenViewing::ScreenViewing(DesktopController& controller) : controller_(controller) {}

// The server's callbacks hold a weak pointer to this flag, and after this line they do nothing
// even if the server lives on.
ScreenViewing::~ScreenViewing() { *alive_ = false; }

// The check compares the pointer itself, not only the id. A phone that reconnected under the same
// id with a new object therefore counts as gone.
bool ScreenViewing::isConnected(const ClientPtr& client) const {
  return client && controller_.findClient(client->id) == client;
}

// The phone is matched by id against the server's current client, and the result is false while no
// server exists yet.
bool ScreenViewing::holdsGrant(const ConnectedClient& client) const {
  return controller_.screenServer && controller_.screenServer->clientId() == client.id;
}

// ---- the request ----

QCoro::Task<> ScreenViewing::handleScreenStart(ClientPtr client, const MessageData& data) {
  // This check runs before anything is read or asked, so a disabled setting answers at once.
  if (!controller_.allowScreenViewing.value()) {
    denyScreen(*client, QStringLiteral("disabled"));
    co_return;
  }
  // Every value is checked before the user is asked: a malformed request never
  // shows an alert that leads nowhere.
  const ScreenRequest request = ScreenRequest::read(data);

  const auto os = engine::ServiceRegistry::instance().findShared<SystemControlService>();
  const bool permitted = co_await os->requestScreenPermission();
  controller_.log.info(QStringLiteral("Screen view request from ") + client->ip + QStringLiteral(": permission=") +
                       boolText(permitted));
  // Each wait may have changed the world: the phone may be gone, viewing switched off.
  if (!isConnected(client)) co_return;
  if (!controller_.allowScreenViewing.value()) {
    denyScreen(*client, QStringLiteral("disabled"));
    co_return;
  }
  // The phone is denied right away, and the settings prompt runs detached so that this answer is
  // not held up while the dialog is open.
  if (!permitted) {
    denyScreen(*client, QStringLiteral("permission_missing"));
    engine::startDetached(offerScreenRecordingSettings());
    co_return;
  }

  // A repeated request from the phone already holding the server is let through, and only a
  // different phone gets "busy".
  ScreenStreamServer& server = ensureScreenServer();
  if (server.hasViewer() && server.clientId() != client->id) {
    denyScreen(*client, QStringLiteral("busy"));
    co_return;
  }

  const bool consented = co_await confirmScreenConsent(client);
  controller_.log.info(QStringLiteral("Screen view consent for ") + client->ip + QStringLiteral(": ") +
                       boolText(consented));
  if (!isConnected(client)) co_return;
  if (!consented) {
    denyScreen(*client, QStringLiteral("user_denied"));
    co_return;
  }
  if (!controller_.allowScreenViewing.value()) {
    denyScreen(*client, QStringLiteral("disabled"));
    co_return;
  }

  // This copy keeps the server alive across the await below, even if the controller's pointer is
  // replaced meanwhile.
  const auto holder = controller_.screenServer;
  // The session is the phone's own: borrowed for as long as the phone object lives.
  std::shared_ptr<const ClientSession> session(client, &client->clientSession);
  const ScreenStartResult result = co_await holder->start(client->id, client->ip, std::move(session),
                                                          request.display, request.fps, request.maxWidth,
                                                          request.quality);
  if (!isConnected(client) || !controller_.allowScreenViewing.value()) {
    // Gone or switched off while the grant was being made: the grant must not outlive that.
    co_await holder->stopForClient(client->id);
    // Recomputes the streaming state, because the stop may have ended a live stream.
    onScreenStreamChanged();
    if (isConnected(client)) denyScreen(*client, QStringLiteral("disabled"));
    co_return;
  }
  if (!result.grant) {
    // The server's own reason is passed on when it gives one, and "error" is sent otherwise.
    denyScreen(*client, result.error.value_or(QStringLiteral("error")));
    co_return;
  }
  engine::Value ready = engine::Value::object();
  ready["port"] = result.grant->port;
  ready["token"] = result.grant->token.toStdString();
  ready["w"] = result.grant->w;
  ready["h"] = result.grant->h;
  ready["expiresInMs"] = result.grant->expiresInMs;
  // The phone receives the grant's port, token, size and expiry, which it needs to connect to the
  // stream port.
  controller_.dispatcher()._sendToClient(*client, QStringLiteral("screen_ready"), ready);
  // The device name is passed so the tray can name the viewer.
  onScreenStreamChanged(client->deviceName);
}

// Sends the refusal and logs it, and leaves any grant or stream as it is.
void ScreenViewing::denyScreen(const ConnectedClient& client, const QString& reason) {
  engine::Value data = engine::Value::object();
  data["reason"] = reason.toStdString();
  controller_.dispatcher()._sendToClient(client, QStringLiteral("screen_denied"), data);
  controller_.log.warning(QStringLiteral("Screen view refused (") + reason + QStringLiteral(") for ") + client.ip);
}

QCoro::Task<bool> ScreenViewing::confirmScreenConsent(ClientPtr client) {
  // A remembered address skips both the window and the alert.
  if (controller_.screenConsentedIps.contains(client->ip)) co_return true;

  try {
    // A window that fails to show is only logged, and the alert is still tried.
    co_await showWindow();
  } catch (...) {
    controller_.log.warning(QStringLiteral("Failed to show window for screen consent: ") + failureText());
  }

  engine::AlertButton answer = refused();
  try {
    auto& alerts = engine::Engine::instance().plugin<engine::Alerts>();
    const QString text = screenConsentText(client->deviceName, client->ip);
    // "Deny" is what Return and Escape choose: a stray key press never grants the screen.
    answer = co_await alerts.showCustom(QStringLiteral("Screen Viewing Request"), text, QStringLiteral("Allow Once"),
                                        QStringLiteral("Deny"), QStringLiteral("Always Allow"),
                                        engine::AlertButton::Negative);
  } catch (...) {
    controller_.log.error(QStringLiteral("Failed to show screen consent dialog: ") + failureText());
    answer = refused();
  }
  co_await hideWindowQuietly();

  // Positive grants this request only. Neutral grants it and also remembers the address below.
  // Every other answer refuses.
  if (answer == engine::AlertButton::Positive) co_return true;
  if (answer != engine::AlertButton::Neutral) co_return false;
  // A phone that left while the alert was open gets nothing, and nothing is remembered for it.
  if (!isConnected(client)) co_return false;
  // The whole set is written back as a list. A write failure is only logged, so the consent still
  // holds in memory for the rest of the run.
  controller_.screenConsentedIps.insert(client->ip);
  if (auto* prefs = pluginOrNull<engine::PreferencesStore>()) {
    QStringList stored;
    for (const QString& address : controller_.screenConsentedIps) stored << address;
    try {
      prefs->setStringList(kConsentedKey, stored);
    } catch (...) {
      controller_.log.error(QStringLiteral("Failed to store screen consents: ") + failureText());
    }
  }
  co_return true;
}

QCoro::Task<> ScreenViewing::offerScreenRecordingSettings() {
  // The flag keeps several requests from stacking the same dialog. Failures in the alert and
  // settings steps are caught, so they do not leave the flag set.
  if (controller_.screenRecordingPromptOpen) co_return;
  controller_.screenRecordingPromptOpen = true;
  try {
    co_await showWindow();
  } catch (...) {
  }
  try {
    auto& alerts = engine::Engine::instance().plugin<engine::Alerts>();
    const auto answer = co_await alerts.showCustom(
        QStringLiteral("Screen Recording Permission Needed"),
        QStringLiteral("A phone asked to view this screen, but Vantor is not allowed to record it yet.\n\n"
                       "Open System Settings ▸ Privacy & Security ▸ Screen & System Audio Recording and turn on "
                       "Vantor."),
        QStringLiteral("Open Settings"), QStringLiteral("Later"));
    if (answer == engine::AlertButton::Positive) {
      const auto os = engine::ServiceRegistry::instance().findShared<SystemControlService>();
      co_await os->openScreenRecordingSettings();
    }
  } catch (...) {
    controller_.log.error(QStringLiteral("Failed to show screen-recording dialog: ") + failureText());
  }
  co_await hideWindowQuietly();
  controller_.screenRecordingPromptOpen = false;
}

// The server is built once and kept in the controller. streamTimings is read only here, so
// changing it later does not affect a server that already exists.
ScreenStreamServer& ScreenViewing::ensureScreenServer() {
  if (!controller_.screenServer) {
    const std::weak_ptr<bool> alive = alive_;
    controller_.screenServer = std::make_shared<ScreenStreamServer>(
        [this, alive](const QString& note) {
          // Notices arriving after this object is destroyed are dropped, because the flag is then
          // false.
          if (alive.lock() && *alive.lock()) controller_._addDebugMessage(note);
        },
        [this, alive](const QString& clientId, ScreenStopReason reason) {
          if (alive.lock() && *alive.lock()) onStopped(clientId, reason);
        },
        [this, alive](const QString& clientId) {
          if (alive.lock() && *alive.lock()) onLive(clientId);
        },
        engine::ServiceRegistry::instance().findShared<SystemControlService>(), streamTimings);
    // The stream port refuses the same addresses that the controller has blocked. After
    // destruction, no address is blocked.
    controller_.screenServer->setAddressBlocker(
        [this, alive](const QString& address) { return alive.lock() && *alive.lock() && controller_.blockedIps().contains(address); });
  }
  return *controller_.screenServer;
}

// ---- the grant holder's messages ----

QCoro::Task<> ScreenViewing::handleUpdate(ClientPtr client, const MessageData& data) {
  // Data that is not an object is ignored without an answer.
  if (!data.isObject()) co_return;
  const ScreenRequest change = ScreenRequest::read(data, false);  // a wrong type fails the message
  if (!holdsGrant(*client)) co_return;
  // A copy is held so the server stays alive for the length of the await.
  const auto server = controller_.screenServer;
  co_await server->update(change.fps, change.maxWidth, change.quality);
}

void ScreenViewing::handleKeyframe(const ConnectedClient& client) {
  if (holdsGrant(client)) controller_.screenServer->requestKeyframe();
}

QCoro::Task<> ScreenViewing::handleStop(ClientPtr client) {
  if (!holdsGrant(*client)) co_return;
  const auto server = controller_.screenServer;
  // After a stop by the holder the phone gets no stop notice from here, and the state is then
  // recomputed.
  co_await server->stop(false);
  onScreenStreamChanged();
}

// ---- stops and the streaming state ----

void ScreenViewing::onStopped(const QString& clientId, ScreenStopReason reason) {
  // The notice is sent only while the phone is still connected, but the state is recomputed in
  // every case.
  if (const ClientPtr client = controller_.findClient(clientId)) {
    engine::Value data = engine::Value::object();
    data["reason"] = screenStopReasonName(reason).toStdString();
    controller_.dispatcher()._sendToClient(*client, QStringLiteral("screen_stopped"), data);
  }
  onScreenStreamChanged();
}

void ScreenViewing::onLive(const QString& clientId) {
  const ClientPtr client = controller_.findClient(clientId);
  // If the phone is no longer found, the tray is updated without a viewer name.
  onScreenStreamChanged(client ? std::optional<QString>(client->deviceName) : std::nullopt);
}

QCoro::Task<> ScreenViewing::stopScreenFor(QString clientId) {
  const auto server = controller_.screenServer;
  // With no server there is nothing to stop, and the phone is sent nothing in any case.
  if (!server) co_return;
  co_await server->stopForClient(clientId);
  onScreenStreamChanged();
}

// For example, while streaming continues and no name is given, the tray is left as it is. If
// streaming has just started without a name, the tray is told it is streaming with no name.
void ScreenViewing::onScreenStreamChanged(std::optional<QString> viewer) {
  const bool streaming = controller_.screenServer && controller_.screenServer->hasViewer();
  const bool wasStreaming = controller_.screenStreaming();
  controller_.screenStreaming.set(streaming);
  // The tray's tooltip names the viewer; a recheck without a name keeps the one shown.
  auto& registry = engine::ServiceRegistry::instance();
  // The flag is stored even when there is no tray.
  if (!registry.isRegistered<TrayService>()) return;
  if (streaming && !viewer && wasStreaming) return;
  // A viewer name is passed only while streaming. When streaming ends, the tray is told with no
  // name.
  engine::startDetached(registry.find<TrayService>().setScreenStreaming(streaming, streaming ? viewer : std::nullopt));
}

// ---- preferences ----

QCoro::Task<> ScreenViewing::setAllowScreenViewing(bool allow) {
  // The flag is set first, so a start request paused at a wait sees it at its next check and
  // refuses with "disabled".
  controller_.allowScreenViewing.set(allow);
  if (auto* prefs = pluginOrNull<engine::PreferencesStore>()) prefs->setBool(kAllowKey, allow);
  if (!allow) {
    if (const auto server = controller_.screenServer) {
      // Switching viewing off ends any grant or stream, and the capabilities are recomputed
      // afterwards so phones see the new setting.
      co_await server->stop(true);
      onScreenStreamChanged();
    }
  }
  co_await controller_.capabilitiesAndApps()._computeCapabilities();
}

QCoro::Task<> ScreenViewing::clearScreenConsents() {
  // The in-memory set and the stored list are both cleared, so every address is asked again on its
  // next request.
  controller_.screenConsentedIps.clear();
  if (auto* prefs = pluginOrNull<engine::PreferencesStore>()) prefs->remove(kConsentedKey);
  co_return;
}

}  // namespace glidex
