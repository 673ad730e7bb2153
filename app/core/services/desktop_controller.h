#pragma once

#include <QFile>
#include <cstdint>
#include <functional>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <set>
#include <vector>

#include "app/core/services/desktop/connected_client.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "engine/channels/value.h"
#include "engine/state/observable.h"
#include "engine/state/service.h"

namespace engine {
class SecureStore;
}

namespace glidex {

class SystemControlService;
class SettingsController;
class ScreenStreamServer;

class ControlServer;
class MessageDispatcher;
class PresenceBroadcaster;
class DeviceManager;
class PointerCommands;
class KeyboardCommands;
class AccessibilityMonitor;
class CapabilitiesAndApps;
class FileTransfer;
class IncomingFile;
class OutgoingOffer;
struct FileSendResult;
class ScreenViewing;

// The control service's one long-lived object. It holds the state that the
// service's parts share and that the shell's windows watch; the work itself lives
// in focused collaborators (server, dispatcher, presence, devices, pointer,
// keyboard, accessibility, capabilities), each reached through an accessor.
class DesktopController : public engine::Service {
 public:
  DesktopController();
  ~DesktopController() override;

  QCoro::Task<> onInit() override;
  void onClose() override;
  QCoro::Task<> stopServer();

  // Looked up in the registry at every use; nothing caches them.
  SystemControlService& _osControl() const;
  SettingsController& _settings() const;

  // The sink for human-readable status notes; it does nothing with them.
  void _addDebugMessage(const QString& note);

  // Hands the host's display list to every phone and to the stream server.
  void onDisplaysChanged(const std::vector<engine::Value>& displays);

  ControlServer& server() { return *server_; }
  MessageDispatcher& dispatcher() { return *dispatcher_; }
  PresenceBroadcaster& presence() { return *presence_; }
  DeviceManager& devices() { return *devices_; }
  PointerCommands& pointer() { return *pointer_; }
  KeyboardCommands& keyboard() { return *keyboard_; }
  AccessibilityMonitor& accessibility() { return *accessibility_; }
  CapabilitiesAndApps& capabilitiesAndApps() { return *capabilitiesAndApps_; }
  FileTransfer& fileTransfer() { return *fileTransfer_; }

  // Offers a file to the phone and sends it once accepted, reporting progress from
  // 0 to 1; the result says whether it was sent, declined, unanswered or failed.
  QCoro::Task<FileSendResult> sendFileToMobile(QString path, ClientPtr client,
                                               std::function<void(double)> onProgress);
  ScreenViewing& screenViewing() { return *screenViewing_; }

  // The preferences' screen-viewing switch and "forget consents" action.
  QCoro::Task<> setAllowScreenViewing(bool allow);
  QCoro::Task<> clearScreenConsents();

  // The client with this id while it is connected, else null.
  ClientPtr findClient(const QString& id) const;

  // ---- state, in the order of the controller's design ----
  engine::SecureStore* secureStorage = nullptr;  // the keychain-backed store (holds the blocked list)
  Logger log;
  engine::Observable<bool> serverRunning{false};
  engine::Observable<std::vector<ClientPtr>> connectedClients;
  engine::Observable<QStringList> localIps;
  engine::Observable<bool> startOnLogin{false};
  engine::Observable<bool> minimizeToTray{true};
  engine::Observable<QStringList> blockedIps;
  engine::Observable<bool> accessibilityGranted{true};
  std::unique_ptr<QTimer> accessibilityTimer;
  std::optional<Clock::Monotonic> lastAccessibilityPrompt;
  bool accessibilityDialogOpen = false;
  std::set<QString> authenticatedClients;
  bool laserOn = false;
  std::shared_ptr<ScreenStreamServer> screenServer;
  engine::Observable<bool> screenStreaming{false};
  engine::Observable<bool> allowScreenViewing{true};
  std::set<QString> screenConsentedIps;
  std::unique_ptr<QTcpServer> httpServer;
  std::map<QString, QPointer<QWebSocket>> clientChannels;
  std::unique_ptr<QTimer> presenceTimer;
  std::unique_ptr<QTimer> cleanupTimer;
  std::unique_ptr<QTimer> healthCheckTimer;
  int startRetryCount = 0;
  std::optional<QString> incomingFile;          // the temporary file being written
  std::unique_ptr<IncomingFile> incomingSink;   // the open incoming file
  std::optional<QString> pendingFileName;
  std::optional<QString> incomingSavePath;
  ClientPtr pendingFileSender;
  std::optional<std::int64_t> pendingFileSize;  // the offered byte count
  std::shared_ptr<OutgoingOffer> fileAnswer;    // the outgoing offer waiting for its phone
  std::set<QString> pressedButtons;
  QStringList capabilities;
  bool nowPlayingSupported = false;
  bool screenRecordingPromptOpen = false;
  std::set<QString> nowPlayingSubscribers;
  std::unique_ptr<QTimer> nowPlayingTimer;
  std::optional<engine::Value> lastNowPlaying;
  std::optional<QString> lastTrackId;
  std::optional<QString> lastArt;
  bool nowPlayingBusy = false;

 private:
  std::unique_ptr<ControlServer> server_;
  std::unique_ptr<MessageDispatcher> dispatcher_;
  std::unique_ptr<PresenceBroadcaster> presence_;
  std::unique_ptr<DeviceManager> devices_;
  std::unique_ptr<PointerCommands> pointer_;
  std::unique_ptr<KeyboardCommands> keyboard_;
  std::unique_ptr<AccessibilityMonitor> accessibility_;
  std::unique_ptr<CapabilitiesAndApps> capabilitiesAndApps_;
  std::unique_ptr<FileTransfer> fileTransfer_;
  std::unique_ptr<ScreenViewing> screenViewing_;
};

}  // namespace glidex
