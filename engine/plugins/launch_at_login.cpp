/*
 * Forwards launch-at-login queries and changes to the host over the "autostart" method channel,
 * once setup() has marked the facility as set up.
 */
#include "engine/plugins/launch_at_login.h"

#include <QDebug>
#include <stdexcept>

#include "engine/channels/method_channel.h"
#include "engine/engine.h"

namespace engine {
namespace {

const QString kChannel = QStringLiteral("autostart");

QCoro::Task<MethodResponse> callHost(std::string method, Value arguments) {
  // Without a running engine the call ends in a NO_ENGINE error response rather than an exception;
  // isEnabled then throws and setEnabled answers false.
  if (!Engine::exists()) co_return MethodResponse::error("NO_ENGINE", "no engine is running");
  // A channel object is built for each call on the engine's messenger.
  MethodChannel channel(Engine::instance().messenger(), kChannel);
  co_return co_await channel.call(method, arguments);
}

}  // namespace

void LaunchAtLogin::setup(const QString& appName, const QString& appPath) {
  appName_ = appName;
  appPath_ = appPath;
  setUp_ = true;
}

QCoro::Task<bool> LaunchAtLogin::isEnabled() {
  // Before setup() the host is never asked.
  if (!setUp_) co_return false;
  const MethodResponse response = co_await callHost("autostartIsEnabled", nullptr);
  if (response.isSuccess() && response.value().is_boolean()) co_return response.value().get<bool>();
  // A state the host cannot report is no "off": the caller decides what to do.
  throw std::runtime_error("autostartIsEnabled failed: " +
                           (response.isSuccess() ? std::string("the answer is not a boolean") : response.describe()));
}

QCoro::Task<bool> LaunchAtLogin::enable() {
  co_return co_await setEnabled(true);
}

QCoro::Task<bool> LaunchAtLogin::disable() {
  co_return co_await setEnabled(false);
}

QCoro::Task<bool> LaunchAtLogin::setEnabled(bool on) {
  if (!setUp_) co_return false;
  Value arguments = Value::object();
  arguments["setEnabledValue"] = on;
  const MethodResponse response = co_await callHost("autostartSetEnabled", std::move(arguments));
  if (!response.isSuccess()) {
    qWarning().noquote() << "Launch at login: autostartSetEnabled failed:" << QString::fromStdString(response.describe());
    co_return false;
  }
  // Any success answers true; the value the host returns is not examined.
  co_return true;
}

}  // namespace engine
