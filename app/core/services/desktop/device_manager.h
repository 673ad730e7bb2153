#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"
#include "app/core/utils/clock.h"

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

  // What is known about the stored blocked list. While it is not Known, no phone
  // may authenticate (a blocked one could be among them) and the list is never
  // written (that would overwrite every earlier block). A manager that never loads
  // it holds an empty list it knows.
  enum class BlockedListState { Known, Loading, Unreadable };
  // The least time between two reads of an unreadable list.
  static constexpr std::chrono::seconds kReloadSpacing{2};

  explicit DeviceManager(DesktopController& controller) : controller_(controller) {}

  BlockedListState blockedIpsState() const { return blockedIpsState_; }
  bool blockedIpsKnown() const { return blockedIpsState_ == BlockedListState::Known; }
  // Starts reading the list again when it was unreadable, at most once per kReloadSpacing.
  void reloadBlockedIpsIfUnreadable();

  // Reads the stored preferences into the controller and applies launch at login.
  // A value of the wrong type, or a launch-at-login state the host cannot report,
  // is logged and its default used: start-up must still reach the control server.
  QCoro::Task<> _loadSettings();
  // Reads the blocked list. An unreadable one is logged and stays unknown (read
  // again by reloadBlockedIpsIfUnreadable); a malformed one is logged and left empty.
  QCoro::Task<> _loadBlockedIps();
  // Stores the whole current list. Writes land in call order. Throws while the
  // stored list is unknown.
  QCoro::Task<> _saveBlockedIps();

  // Both change the list at once when it is known. While it is unknown they read
  // it first and fail to the caller when it stays unreadable, changing nothing
  // (a block still disconnects the address's phones at once).
  QCoro::Task<> blockIp(QString ip);
  QCoro::Task<> unblockIp(QString ip);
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
  // Reads the list when it is unreadable and waits while it is loading; throws
  // when it is still not known after that.
  QCoro::Task<> requireBlockedIpsKnown();

  DesktopController& controller_;
  QObject timerContext_;  // pending disconnects end with the manager
  BlockedListState blockedIpsState_ = BlockedListState::Known;
  std::optional<Clock::Monotonic> lastBlockedLoadStarted_;
};

}  // namespace glidex
