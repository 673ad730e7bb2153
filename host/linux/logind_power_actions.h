#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "host/linux/power_actions.h"

namespace host::linux_desktop {

// Lock, sleep, shut down and restart through systemd-logind on the system bus.
// Each request is sent without waiting for its answer (the login manager may
// ask the user for authorisation first); the answer is logged when it comes:
// a check mark when logind carried it out, a cross with logind's error otherwise.
// Lives on the thread that made it; answers arrive there.
class LogindPowerActions final : public QObject, public PowerActions {
  Q_OBJECT

 public:
  static constexpr const char* kService = "org.freedesktop.login1";
  static constexpr const char* kManagerPath = "/org/freedesktop/login1";
  static constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";

  // `connectToBus` gives the system bus, asked at the first request (a desktop
  // that never locks or sleeps never connects); `sessionId` names the session
  // to lock (see callerSessionId).
  LogindPowerActions(std::function<QDBusConnection()> connectToBus, QString sessionId, QObject* parent = nullptr);

  // The session this process belongs to: $XDG_SESSION_ID, else logind's "auto"
  // (the caller's session, or the user's graphical one).
  static QString callerSessionId();

  void lockScreen() override;
  void sleepSystem() override;
  void shutdownSystem() override;
  void restartSystem() override;

 private:
  // Sends `method` to the manager; `onAnswer` gets the error text, empty on success.
  void callManager(const QString& method, const QVariantList& arguments,
                   std::function<void(const QString& error)> onAnswer);
  void requestPowerState(const char* method, const char* scriptText);

  std::function<QDBusConnection()> connectToBus_;
  std::optional<QDBusConnection> bus_;
  QString sessionId_;
};

}  // namespace host::linux_desktop
