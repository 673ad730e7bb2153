#pragma once

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"

namespace engine {
class PreferencesStore;
class SecureStore;
}  // namespace engine

namespace glidex {

class DesktopController;

// What the desktop user manages about phones and what survives a restart: the
// stored preferences, launch at login, the blocked addresses, disconnecting
// phones by address and revoking every phone's access.
class DeviceManager {
 public:
  static constexpr const char* kBlockedIpsKey = "blocked_ips";

  explicit DeviceManager(DesktopController& controller) : controller_(controller) {}

  // Reads the stored preferences into the controller and applies launch at login.
  // A value of the wrong type, or a launch-at-login state the host cannot report,
  // is logged and its default used: start-up must still reach the control server.
  QCoro::Task<> _loadSettings();
  // Reads the blocked list; an unreadable or malformed one is logged and left empty.
  QCoro::Task<> _loadBlockedIps();
  // Stores the whole current list. Writes land in call order.
  QCoro::Task<> _saveBlockedIps();

  void blockIp(const QString& ip);
  void unblockIp(const QString& ip);
  // Tells each phone at this address, then closes it 100 ms later.
  void disconnectIp(const QString& ip);
  // Disconnects every phone connected when it begins, one each 100 ms.
  QCoro::Task<> revokeAllAccess();
  // Stores the setting, then makes the system's launch at login follow it.
  QCoro::Task<> toggleStartOnLogin(bool enabled);

 private:
  engine::SecureStore& secureStore() const;
  static engine::PreferencesStore& preferences();
  static QCoro::Task<> applyLaunchAtLogin(bool enabled);

  DesktopController& controller_;
  QObject timerContext_;  // pending disconnects end with the manager
};

}  // namespace glidex
