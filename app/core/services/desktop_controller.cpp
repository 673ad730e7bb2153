#include "app/core/services/desktop_controller.h"

#include "app/core/services/desktop/accessibility_monitor.h"
#include "app/core/services/desktop/capabilities_and_apps.h"
#include "app/core/services/desktop/control_server.h"
#include "app/core/services/desktop/device_manager.h"
#include "app/core/services/desktop/file_transfer.h"
#include "app/core/services/desktop/incoming_file.h"
#include "app/core/services/desktop/outgoing_offer.h"
#include "app/core/services/desktop/keyboard_commands.h"
#include "app/core/services/desktop/media_system_commands.h"
#include "app/core/services/desktop/message_dispatcher.h"
#include "app/core/services/desktop/now_playing.h"
#include "app/core/services/desktop/pointer_commands.h"
#include "app/core/services/desktop/presence_broadcaster.h"
#include "app/core/services/screen/screen_viewing.h"
#include "app/core/services/screen/screen_stream_server.h"
#include "app/core/services/settings_controller.h"
#include "app/core/services/system_control_service.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"

namespace glidex {

DesktopController::DesktopController()
    : server_(std::make_unique<ControlServer>(*this)),
      dispatcher_(std::make_unique<MessageDispatcher>(*this)),
      presence_(std::make_unique<PresenceBroadcaster>(*this)),
      devices_(std::make_unique<DeviceManager>(*this)),
      pointer_(std::make_unique<PointerCommands>(*this)),
      keyboard_(std::make_unique<KeyboardCommands>(*this)),
      mediaSystem_(std::make_unique<MediaSystemCommands>(*this)),
      accessibility_(std::make_unique<AccessibilityMonitor>(*this)),
      capabilitiesAndApps_(std::make_unique<CapabilitiesAndApps>(*this)),
      fileTransfer_(std::make_unique<FileTransfer>(*this)),
      screenViewing_(std::make_unique<ScreenViewing>(*this)),
      nowPlaying_(std::make_unique<NowPlaying>(*this)) {}

DesktopController::~DesktopController() = default;

QCoro::Task<> DesktopController::setAllowScreenViewing(bool allow) { return screenViewing_->setAllowScreenViewing(allow); }

QCoro::Task<> DesktopController::clearScreenConsents() { return screenViewing_->clearScreenConsents(); }

SystemControlService& DesktopController::_osControl() const {
  return engine::ServiceRegistry::instance().find<SystemControlService>();
}

SettingsController& DesktopController::_settings() const {
  return engine::ServiceRegistry::instance().find<SettingsController>();
}

void DesktopController::_addDebugMessage(const QString& /*note*/) {}

QCoro::Task<FileSendResult> DesktopController::sendFileToMobile(QString path, ClientPtr client,
                                                                std::function<void(double)> onProgress) {
  co_return co_await fileTransfer_->sendFileToMobile(std::move(path), std::move(client), std::move(onProgress));
}

ClientPtr DesktopController::findClient(const QString& id) const {
  for (const auto& client : connectedClients.value()) {
    if (client->id == id) return client;
  }
  return nullptr;
}

QCoro::Task<> DesktopController::onInit() {
  co_await engine::Service::onInit();
  co_await devices_->_loadSettings();
  co_await presence_->_getLocalIPs();
  // Not awaited: a keyring that is slow, hung or waiting for an unlock must not
  // hold the control server. Until the list is in, no phone can authenticate.
  engine::startDetached(devices_->_loadBlockedIps());
  co_await capabilitiesAndApps_->_computeCapabilities();
  engine::startDetached(server_->startServer());
  log.info(QStringLiteral("Desktop Controller initialized"));

  try {
    co_await _osControl().showCursor();
  } catch (...) {
    // Showing the cursor is a courtesy; a missing control service changes nothing.
  }
  co_await accessibility_->refreshAccessibility();
  co_await accessibility_->_promptAccessibilityIfNeeded(false);
  accessibility_->_startAccessibilityCheck();

  // Installed last: a display change reported earlier reaches no phone.
  _osControl().displaysChangedCallback = [this](const std::vector<engine::Value>& displays) {
    onDisplaysChanged(displays);
  };
}

void DesktopController::onDisplaysChanged(const std::vector<engine::Value>& displays) {
  engine::Value list = engine::Value::array();
  for (const auto& display : displays) list.push_back(display);
  engine::Value data = engine::Value::object();
  data["displays"] = list;
  data["count"] = static_cast<std::int64_t>(displays.size());
  dispatcher_->broadcast(data);
  if (screenServer) engine::startDetached(screenServer->onDisplaysChanged(displays));
}

void DesktopController::onClose() {
  if (screenServer) engine::startDetached(screenServer->dispose());
  healthCheckTimer.reset();
  accessibilityTimer.reset();
  nowPlayingTimer.reset();
  engine::startDetached(stopServer());
}

QCoro::Task<> DesktopController::stopServer() {
  if (!serverRunning.value()) co_return;
  presenceTimer.reset();
  cleanupTimer.reset();
  healthCheckTimer.reset();

  auto channels = std::exchange(clientChannels, {});
  for (auto& [id, socket] : channels) {
    if (socket) socket->close();
  }
  connectedClients.set({});
  authenticatedClients.clear();
  nowPlayingSubscribers.clear();

  nowPlayingTimer.reset();
  lastNowPlaying.reset();
  lastTrackId.reset();

  if (httpServer) {
    httpServer->close();
    httpServer.reset();
  }
  serverRunning.set(false);
}

}  // namespace glidex
