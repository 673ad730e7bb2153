/*
 * Assembles the simulated desktop from one shared effect trace and one object per platform
 * concern, then optionally configures it from a JSON file named by an environment variable. Every
 * concern reads its own section of the same document, and configure hands that document to each
 * concern in a fixed order.
 */
#include "host/platform/simulated/simulated_desktop.h"

#include <QFile>
#include <stdexcept>

#include "host/host_console.h"

namespace host::platform {

SimulatedDesktop::SimulatedDesktop(QString tracePath)
    : trace_(std::move(tracePath)),
      displays_(trace_),
      permissions_(trace_),
      cursor_(displays_, trace_),
      inputEvents_(permissions_, cursor_, trace_),
      pasteboard_(trace_),
      workspace_(trace_),
      screenPixels_(displays_) {}

SimulatedDesktop::~SimulatedDesktop() = default;

void SimulatedDesktop::configure(const nlohmann::json& config) {
  // A top-level array or scalar is rejected before any concern changes state, but a concern that
  // throws later can leave the earlier ones already configured.
  if (!config.is_object()) throw std::runtime_error("the configuration must be a JSON object");
  displays_.configure(config);
  cursor_.configure(config);  // after the displays: its default is the primary screen's centre
  permissions_.configure(config);
  pasteboard_.configure(config);
  environment_.configure(config);
  screenPixels_.configure(config);
}

std::shared_ptr<SimulatedDesktop> SimulatedDesktop::fromEnvironment() {
  const QString tracePath = qEnvironmentVariable(kTraceVariable);
  const QString configPath = qEnvironmentVariable(kConfigVariable);
  auto desktop = std::make_shared<SimulatedDesktop>(tracePath);
  // With no configuration variable set, the desktop keeps every concern's defaults and is returned
  // unconfigured.
  if (configPath.isEmpty()) return desktop;

  try {
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    desktop->configure(nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size()));
  } catch (const std::exception& e) {
    console::error(QStringLiteral("Simulated desktop: cannot use %1 (%2); using the default desktop")
                       .arg(configPath, QString::fromUtf8(e.what())));
    // The failed configure may already have changed some concerns, so a fresh default desktop with
    // the same trace path is returned instead of the partly configured one.
    return std::make_shared<SimulatedDesktop>(tracePath);
  }
  return desktop;
}

}  // namespace host::platform
