/*
 * DeviceManager keeps the desktop's stored settings and its list of blocked addresses, and turns
 * phones away when an address is blocked or the password changes. _loadSettings copies preferences
 * into the controller's values and applies launch at login and pointer speed. The blocked list is
 * read from the secure store under a state (Loading, Unreadable, Known), and any change to the
 * list first waits for that state to become Known. Saves run detached once the in-memory list has
 * changed. Disconnections first send "auth_revoked" and close the connection a short, scaled delay
 * later.
 */
#include "app/core/services/desktop/device_manager.h"

#include <QTimer>
#include <cmath>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>
#include <set>
#include <stdexcept>

#include "app/core/services/desktop/control_server.h"
#include "app/core/services/desktop/message_dispatcher.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/system_control_service.h"
#include "app/core/utils/runtime_config.h"
#include "engine/engine.h"
#include "engine/plugins/launch_at_login.h"
#include "engine/plugins/preferences_store.h"
#include "engine/plugins/secure_store.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"
#include "engine/state/uncaught_errors.h"

namespace glidex {
namespace {

// Time between the "auth_revoked" notice and the close, scaled by RuntimeConfig, so the notice
// goes out before the connection ends.
constexpr std::chrono::milliseconds kNoticeBeforeClose{100};
// How often requireBlockedIpsKnown checks whether a running load has ended.
constexpr std::chrono::milliseconds kListLoadPoll{20};
constexpr double kDefaultMouseSensitivity = 2.0;
// Far past any useful speed, yet small enough that no phone's move overflows with it.
constexpr double kMaxMouseSensitivity = 1000.0;

// Only finite values in (0, 1000] pass: 2.0 and 1000 pass, while 0, -1, NaN and 1000.5 fail.
bool isUsableMouseSensitivity(double value) {
  return std::isfinite(value) && value > 0.0 && value <= kMaxMouseSensitivity;
}

// Describes the exception now being handled, so it only makes sense inside a catch block.
QString currentError() { return QString::fromStdString(engine::describeException(std::current_exception())); }

// A stored preference, or its default when it is absent or of another type.
template <class T, class Read>
T storedOr(const Logger& log, const QString& key, T fallback, Read read) {
  // An empty optional (key absent) falls through to the fallback, and so does a type error, which
  // is logged; any other exception reaches the caller.
  try {
    if (auto value = read(key)) return *value;
  } catch (const engine::PreferenceTypeError& error) {
    log.error(QStringLiteral("Ignoring stored preference %1: %2").arg(key, QString::fromStdString(error.what())));
  }
  return fallback;
}

// Builds the {"message": text} payload that goes with "auth_revoked".
engine::Value messageData(const char* text) {
  engine::Value data = engine::Value::object();
  data["message"] = text;
  return data;
}

}  // namespace

// A store set on the controller takes precedence over the engine's plugin.
engine::SecureStore& DeviceManager::secureStore() const {
  if (controller_.secureStorage) return *controller_.secureStorage;
  return engine::Engine::instance().plugin<engine::SecureStore>();
}

engine::PreferencesStore& DeviceManager::preferences() {
  return engine::Engine::instance().plugin<engine::PreferencesStore>();
}

// Returns at once when the system already matches; otherwise a false result from enable or disable
// becomes an exception, which _loadSettings logs and toggleStartOnLogin passes on.
QCoro::Task<> DeviceManager::applyLaunchAtLogin(bool enabled) {
  auto& launchAtLogin = engine::Engine::instance().plugin<engine::LaunchAtLogin>();
  if (co_await launchAtLogin.isEnabled() == enabled) co_return;
  bool changed = false;
  if (enabled) {
    changed = co_await launchAtLogin.enable();
  } else {
    changed = co_await launchAtLogin.disable();
  }
  if (!changed) {
    throw std::runtime_error(enabled ? "Launch at login could not be turned on" : "Launch at login could not be turned off");
  }
}

QCoro::Task<> DeviceManager::_loadSettings() {
  const Logger& log = controller_.log;
  auto& prefs = preferences();
  // An unreadable file is only logged, and loading goes on.
  if (!prefs.readable()) {
    log.error(QStringLiteral("Stored preferences could not be read from %1; using defaults").arg(prefs.filePath()));
  }
  const auto getBool = [&prefs](const QString& key) { return prefs.getBool(key); };
  controller_.startOnLogin.set(storedOr(log, QStringLiteral("startOnLogin"), false, getBool));
  controller_.minimizeToTray.set(storedOr(log, QStringLiteral("minimizeToTray"), true, getBool));
  controller_.allowScreenViewing.set(storedOr(log, QStringLiteral("allowScreenViewing"), true, getBool));

  // Cleared first, so a reload replaces the consented addresses instead of adding to them.
  controller_.screenConsentedIps.clear();
  const QStringList consented = storedOr(log, QStringLiteral("screenConsentedIps"), QStringList(),
                                         [&prefs](const QString& key) { return prefs.getStringList(key); });
  controller_.screenConsentedIps.insert(consented.cbegin(), consented.cend());

  // At every start, so the system's login item follows the stored setting.
  try {
    co_await applyLaunchAtLogin(controller_.startOnLogin());
  } catch (...) {
    log.error(QStringLiteral("Error applying launch at login: ") + currentError());
  }

  // Absent (or not a double): the control interface keeps its own default.
  std::optional<double> sensitivity;
  try {
    sensitivity = prefs.getDouble(QStringLiteral("mouseSensitivity"));
  } catch (const engine::PreferenceTypeError& error) {
    log.error(QStringLiteral("Ignoring stored preference mouseSensitivity: ") + QString::fromStdString(error.what()));
  }
  // For example, a stored -3 is logged and replaced by 2.0. An absent value stays empty, and
  // nothing is set.
  if (sensitivity && !isUsableMouseSensitivity(*sensitivity)) {
    // A negative factor inverts the pointer; zero, a huge one or NaN loses every move.
    log.error(QStringLiteral("Ignoring stored preference mouseSensitivity: %1 is not a usable pointer speed; using %2")
                  .arg(*sensitivity)
                  .arg(kDefaultMouseSensitivity));
    sensitivity = kDefaultMouseSensitivity;
  }
  // Without a registered SystemControlService the speed is dropped.
  if (sensitivity && engine::ServiceRegistry::instance().isRegistered<SystemControlService>()) {
    controller_._osControl().mouseSensitivity.set(*sensitivity);
  }
}

// Only a failed read is retried, and no sooner than kReloadSpacing after the last attempt started,
// however often this is called.
void DeviceManager::reloadBlockedIpsIfUnreadable() {
  if (blockedIpsState_ != BlockedListState::Unreadable) return;
  if (lastBlockedLoadStarted_ && Clock::monotonicNow() - *lastBlockedLoadStarted_ < kReloadSpacing) return;
  engine::startDetached(_loadBlockedIps());
}

QCoro::Task<> DeviceManager::_loadBlockedIps() {
  // Set before the first wait: from here on nobody authenticates until the list is in.
  blockedIpsState_ = BlockedListState::Loading;
  // Start time that reloadBlockedIpsIfUnreadable measures its spacing from.
  lastBlockedLoadStarted_ = Clock::monotonicNow();
  std::optional<QString> stored;
  try {
    stored = co_await secureStore().read(QString::fromLatin1(kBlockedIpsKey));
  } catch (...) {
    controller_.log.error(QStringLiteral("Error loading blocked IPs: ") + currentError());
    blockedIpsState_ = BlockedListState::Unreadable;
    co_return;
  }
  // A readable but absent or empty entry counts as Known and leaves blockedIps as it was.
  blockedIpsState_ = BlockedListState::Known;
  if (!stored || stored->isEmpty()) co_return;

  // Parsed without exceptions: invalid text gives a value that is not an array, so it takes the
  // error branch. A single non-string item rejects the whole list. Either way the current list is
  // kept and the state stays Known.
  const auto json = nlohmann::json::parse(stored->toStdString(), nullptr, /*allow_exceptions=*/false);
  QStringList blocked;
  bool wellFormed = json.is_array();
  if (wellFormed) {
    for (const auto& item : json) {
      if (!item.is_string()) {
        wellFormed = false;
        break;
      }
      blocked << QString::fromStdString(item.get<std::string>());
    }
  }
  if (!wellFormed) {
    controller_.log.error(QStringLiteral("Error loading blocked IPs: the stored list is not a JSON array of addresses"));
    co_return;
  }
  controller_.blockedIps.set(blocked);
}

// Starts a new load if the last one failed; startDetached leaves the state at Loading, so the loop
// below waits for it. Throws unless the load ended Known, so callers never edit a list that was
// not read.
QCoro::Task<> DeviceManager::requireBlockedIpsKnown() {
  if (blockedIpsState_ == BlockedListState::Unreadable) engine::startDetached(_loadBlockedIps());
  // The read is bounded in time, so this wait is too.
  while (blockedIpsState_ == BlockedListState::Loading) co_await QCoro::sleepFor(kListLoadPoll);
  if (blockedIpsState_ != BlockedListState::Known) {
    throw std::runtime_error("The stored blocked list could not be read, so it was not changed");
  }
}

QCoro::Task<> DeviceManager::_saveBlockedIps() {
  // Refuses to write before the list is loaded, so a failed read is never overwritten by an
  // in-memory list.
  if (!blockedIpsKnown()) throw std::runtime_error("The stored blocked list is not known, so it was not written");
  nlohmann::json list = nlohmann::json::array();
  for (const QString& ip : controller_.blockedIps()) list.push_back(ip.toStdString());
  // The write is queued before this coroutine first waits, so writes keep their call order.
  co_await secureStore().write(QString::fromLatin1(kBlockedIpsKey), QString::fromStdString(list.dump()));
}

QCoro::Task<> DeviceManager::blockIp(QString ip) {
  // Runs before the wait, so the phones are dropped even if the wait below throws.
  disconnectIp(ip);
  if (!blockedIpsKnown()) co_await requireBlockedIpsKnown();
  // An address already listed is neither added twice nor saved again.
  if (controller_.blockedIps().contains(ip)) co_return;
  controller_.blockedIps.update([&ip](QStringList& list) { list.append(ip); });
  engine::startDetached(_saveBlockedIps());
  controller_.log.info(QStringLiteral("IP Blocked permanently: ") + escapeForLog(ip));
}

QCoro::Task<> DeviceManager::unblockIp(QString ip) {
  // Saving and logging below also happen when the address was not listed.
  if (!blockedIpsKnown()) co_await requireBlockedIpsKnown();
  if (controller_.blockedIps().contains(ip)) {
    controller_.blockedIps.update([&ip](QStringList& list) { list.removeAll(ip); });
  }
  engine::startDetached(_saveBlockedIps());
  controller_.log.info(QStringLiteral("IP Unblocked: ") + escapeForLog(ip));
}

void DeviceManager::disconnectIp(const QString& ip) {
  // Matches are gathered first. Each gets the notice now and is closed later, and a failure for
  // one phone is logged while the rest continue.
  std::vector<ClientPtr> matching;
  for (const auto& client : controller_.connectedClients()) {
    if (client->ip == ip) matching.push_back(client);
  }
  const auto delay = RuntimeConfig::current().scaled(kNoticeBeforeClose);
  for (const auto& client : matching) {
    try {
      controller_.dispatcher()._sendToClient(*client, QStringLiteral("auth_revoked"),
                                             messageData("Disconnected by server administrator."));
      // Tied to timerContext_, so a close still pending is dropped if that object goes first.
      QTimer::singleShot(delay, &timerContext_, [this, client] {
        // A phone that left meanwhile is already forgotten; forgetting it again
        // would release buttons other phones hold.
        if (controller_.findClient(client->id) != client) return;
        try {
          controller_.server().disconnectClient(client);
        } catch (...) {
          controller_.log.error(QStringLiteral("Error disconnecting client: ") + currentError());
        }
      });
    } catch (...) {
      controller_.log.error(QStringLiteral("Error disconnecting client: ") + currentError());
    }
  }
}

// Phones are handled one after another, each with its own delay, so the total time grows with
// their number. Each channel is closed, and the phone is forgotten unless it already left.
QCoro::Task<> DeviceManager::revokeAllAccess() {
  controller_.log.info(QStringLiteral("Password changed. Revoking access for all clients..."));
  const std::vector<ClientPtr> clients = controller_.connectedClients();
  // Only what was authenticated when the password changed is revoked: a phone that
  // connects and authenticates with the new password meanwhile keeps its access.
  std::set<QString> revoked = controller_.authenticatedClients;
  // Every connected phone's id is added too, authenticated or not.
  for (const auto& client : clients) revoked.insert(client->id);

  const auto delay = RuntimeConfig::current().scaled(kNoticeBeforeClose);
  for (const auto& client : clients) {
    try {
      controller_.dispatcher()._sendToClient(*client, QStringLiteral("auth_revoked"),
                                             messageData("Server password was changed."));
      co_await QCoro::sleepFor(delay);
      const auto channel = controller_.clientChannels.find(client->id);
      if (channel != controller_.clientChannels.end() && channel->second) channel->second->close();
      if (controller_.findClient(client->id) == client) controller_.server()._handleDisconnect(client);
    } catch (...) {
      controller_.log.error(QStringLiteral("Error disconnecting client %1: %2").arg(client->ip, currentError()));
    }
  }
  // Ids are cleared only after every phone has been handled.
  for (const QString& id : revoked) controller_.authenticatedClients.erase(id);
}

// The setting is stored before the system is changed. If applying it throws, the two differ until
// the next start, when _loadSettings applies the stored value again.
QCoro::Task<> DeviceManager::toggleStartOnLogin(bool enabled) {
  controller_.startOnLogin.set(enabled);
  preferences().setBool(QStringLiteral("startOnLogin"), enabled);
  co_await applyLaunchAtLogin(enabled);
}

}  // namespace glidex
