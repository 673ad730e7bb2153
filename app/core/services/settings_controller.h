#pragma once

#include <QString>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/core/utils/clock.h"
#include "engine/state/observable.h"
#include "engine/state/service.h"

namespace engine {
class SecureStore;
}

namespace glidex {

// Holds the connection password (empty means none), kept in the secure store.
class SettingsController : public engine::Service {
 public:
  // What is known about the stored password. Until it is Loaded, `password` says
  // nothing about what a phone must give: "auth" has to fail.
  enum class PasswordState {
    Loading,     // the keyring has not answered yet
    Loaded,      // `password` is the stored one ("" when none is stored)
    Unreadable,  // the keyring could not be read; read again by reloadIfUnreadable
  };

  // The least time between two reads of an unreadable password.
  static constexpr std::chrono::seconds kReloadSpacing{2};

  SettingsController();

  // Starts loading the password without waiting for it.
  QCoro::Task<> onInit() override;
  QCoro::Task<> _loadSettings();

  // Stores p (deletes the stored password when p is empty), makes it current and
  // then revokes every phone's access. A refused write throws engine::SecureStoreError
  // to the caller; the old password then stays in force and nobody is disconnected.
  QCoro::Task<> setPassword(QString newPassword);

  // Starts reading the password again when it was unreadable (a keyring that was
  // locked or not yet running at start), at most once per kReloadSpacing, so the
  // program recovers without a restart. The state is Loading until it answers.
  void reloadIfUnreadable();

  // True when phones can be checked against `password`.
  bool isPasswordKnown() const { return passwordState() == PasswordState::Loaded; }

  engine::Observable<QString> password{QString()};
  engine::SecureStore* secureStorage = nullptr;  // null: the engine's secure store
  const QString passwordKey = QStringLiteral("nlnyle_dhpnpa_hgvrfqea");
  engine::Observable<PasswordState> passwordState{PasswordState::Loading};

 private:
  engine::SecureStore& store() const;

  int passwordWrites_ = 0;  // a load that answers after a write must not undo it
  std::optional<Clock::Monotonic> lastLoadStarted_;
};

}  // namespace glidex
