/*
 * Sends lock and power requests to logind's manager as asynchronous D-Bus calls that allow
 * interactive authorisation. Each outcome reaches a callback as a string, empty on success and
 * holding the error text otherwise. The system bus is connected on the first call and again
 * whenever the kept connection is found disconnected. Lock refusals become warnings; power
 * requests log a success or an error line using the matching script text.
 */
#include "host/linux/logind_power_actions.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "host/host_console.h"
#include "host/scripting/system_scripts.h"

namespace host::linux_desktop {
namespace {

// Long enough for a person to answer the authorisation prompt.
constexpr int kInteractiveTimeoutMs = 5 * 60 * 1000;

}  // namespace

LogindPowerActions::LogindPowerActions(std::function<QDBusConnection()> connectToBus, QString sessionId,
                                       QObject* parent)
    : QObject(parent), connectToBus_(std::move(connectToBus)), sessionId_(std::move(sessionId)) {}

QString LogindPowerActions::callerSessionId() {
  const QString id = qEnvironmentVariable("XDG_SESSION_ID");
  // An unset or empty variable falls back to "auto".
  return id.isEmpty() ? QStringLiteral("auto") : id;
}

void LogindPowerActions::callManager(const QString& method, const QVariantList& arguments,
                                     std::function<void(const QString& error)> onAnswer) {
  QDBusMessage message = QDBusMessage::createMethodCall(QString::fromUtf8(kService), QString::fromUtf8(kManagerPath),
                                                        QString::fromUtf8(kManagerInterface), method);
  message.setArguments(arguments);
  message.setInteractiveAuthorizationAllowed(true);
  // Connects only when there is no connection yet or the kept one has dropped; a failed attempt is
  // kept and tried again on the next request.
  if (!bus_ || !bus_->isConnected()) bus_ = connectToBus_();
  if (!bus_->isConnected()) {
    // No system bus: answered at once, like any refusal.
    const QDBusError error = bus_->lastError();
    // If the bus reports no error of its own, a fixed message is passed instead.
    onAnswer(error.isValid() ? error.name() + QStringLiteral(": ") + error.message()
                             : QStringLiteral("The system bus cannot be reached"));
    return;
  }
  // The watcher is a child of this object, so it is deleted along with it if no answer has come by
  // then, and its connection ends with it.
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(message, kInteractiveTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [onAnswer = std::move(onAnswer)](QDBusPendingCallWatcher* call) {
            // deleteLater rather than delete, because the watcher is still emitting finished.
            call->deleteLater();
            const QDBusPendingReply<> reply = *call;
            if (!reply.isError()) {
              onAnswer({});
              return;
            }
            const QDBusError error = reply.error();
            // The text is "name: message", or the name alone when the message is empty, so a
            // refusal is never empty and callers can tell success by emptiness.
            onAnswer(error.message().isEmpty() ? error.name() : error.name() + QStringLiteral(": ") + error.message());
          });
}

void LogindPowerActions::lockScreen() {
  // Locking writes nothing when it works; a refusal is worth a line.
  callManager(QStringLiteral("LockSession"), {sessionId_}, [](const QString& error) {
    if (!error.isEmpty()) console::warning(QStringLiteral("lockScreen: ") + error);
  });
}

void LogindPowerActions::requestPowerState(const char* method, const char* scriptText) {
  // `true`: logind may ask the user for authorisation.
  callManager(QString::fromUtf8(method), {true}, [scriptText](const QString& error) {
    if (error.isEmpty()) {
      console::success(QStringLiteral("AppleScript Executed: ") + QString::fromUtf8(scriptText));
    } else {
      console::error(QStringLiteral("AppleScript Execution Error: ") + error);
    }
  });
}

void LogindPowerActions::sleepSystem() { requestPowerState("Suspend", scripting::kSleepScript); }

void LogindPowerActions::shutdownSystem() { requestPowerState("PowerOff", scripting::kShutDownScript); }

void LogindPowerActions::restartSystem() { requestPowerState("Reboot", scripting::kRestartScript); }

}  // namespace host::linux_desktop
