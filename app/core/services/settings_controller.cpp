/*
 * Loads, stores and publishes the connection password held in the secure store. `onInit` starts a
 * detached load. `reloadIfUnreadable` retries a failed load, no more often than every
 * `kReloadSpacing`. `setPassword` writes or removes the stored value, publishes it and then
 * revokes device access. A write counter lets a load that answers after a write drop its result,
 * so the newer password stays.
 */
#include "app/core/services/settings_controller.h"

#include "app/core/services/desktop/device_manager.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/utils/logger.h"
#include "engine/engine.h"
#include "engine/plugins/secure_store.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"
#include "engine/state/uncaught_errors.h"

namespace glidex {

SettingsController::SettingsController() = default;

// The injected store is used when one is set; otherwise the engine's plugin is used.
engine::SecureStore& SettingsController::store() const {
  if (secureStorage) return *secureStorage;
  return engine::Engine::instance().plugin<engine::SecureStore>();
}

QCoro::Task<> SettingsController::onInit() {
  co_await engine::Service::onInit();
  engine::startDetached(_loadSettings());
}

void SettingsController::reloadIfUnreadable() {
  if (passwordState() != PasswordState::Unreadable) return;
  // Example: a load started at t=0 and a call at t=1.5 s returns here; a call at t=2 s goes on,
  // since 2 s is not less than the spacing.
  if (lastLoadStarted_ && Clock::monotonicNow() - *lastLoadStarted_ < kReloadSpacing) return;
  // The state is set to Loading before the load starts, so the first check turns away further
  // calls until it answers.
  passwordState.set(PasswordState::Loading);
  engine::startDetached(_loadSettings());
}

QCoro::Task<> SettingsController::_loadSettings() {
  // The time is recorded when the read begins, so the spacing is measured from the start of each
  // read.
  lastLoadStarted_ = Clock::monotonicNow();
  const int writesBefore = passwordWrites_;
  std::optional<QString> stored;
  bool readable = true;
  try {
    stored = co_await store().read(passwordKey);
  } catch (...) {
    readable = false;
    // The reason only: the stored value itself never reaches a log line.
    Logger().error(QStringLiteral("Could not read the connection password: ") +
                   QString::fromStdString(engine::describeException(std::current_exception())));
  }
  // A `setPassword` finished while this read was pending; its value is newer, so neither the
  // password nor the state is touched.
  if (passwordWrites_ != writesBefore) co_return;
  // Nothing stored gives "" (no password). A failed read also gives "", but the state becomes
  // Unreadable, so it is not trusted.
  password.set(stored.value_or(QString()));
  passwordState.set(readable ? PasswordState::Loaded : PasswordState::Unreadable);
}

QCoro::Task<> SettingsController::setPassword(QString newPassword) {
  // If the store throws, the counter, the password and the access of every phone stay unchanged.
  if (newPassword.isEmpty()) {
    co_await store().remove(passwordKey);
  } else {
    co_await store().write(passwordKey, newPassword);
  }
  // The counter is bumped only after the store accepted the change, so a pending load is discarded
  // only for a real write.
  ++passwordWrites_;
  password.set(newPassword);
  passwordState.set(PasswordState::Loaded);

  auto& registry = engine::ServiceRegistry::instance();
  // Revoking is skipped when no `DesktopController` is registered.
  if (registry.isRegistered<DesktopController>()) {
    co_await registry.find<DesktopController>().devices().revokeAllAccess();
  }
}

}  // namespace glidex
