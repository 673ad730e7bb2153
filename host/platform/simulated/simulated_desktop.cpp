#include "host/platform/simulated/simulated_desktop.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QTimer>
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
      screenPixels_(displays_),
      inProcessScripting_(trace_),
      overlayWindows_(trace_),
      applications_(runningApplications_, trace_),
      windows_(trace_) {}

SimulatedDesktop::~SimulatedDesktop() = default;

void SimulatedDesktop::configure(const nlohmann::json& config) {
  if (!config.is_object()) throw std::runtime_error("the configuration must be a JSON object");
  displays_.configure(config);
  cursor_.configure(config);  // after the displays: its default is the primary screen's centre
  permissions_.configure(config);
  pasteboard_.configure(config);
  environment_.configure(config);
  screenPixels_.configure(config);
  runningApplications_.configure(config);
  inProcessScripting_.configure(config);
  applications_.configure(config);
  windows_.configure(config);
}

std::shared_ptr<SimulatedDesktop> SimulatedDesktop::fromEnvironment() {
  const QString tracePath = qEnvironmentVariable(kTraceVariable);
  const QString configPath = qEnvironmentVariable(kConfigVariable);
  auto desktop = std::make_shared<SimulatedDesktop>(tracePath);
  if (configPath.isEmpty()) return desktop;

  try {
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    desktop->configure(nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size()));
  } catch (const std::exception& e) {
    console::error(QStringLiteral("Simulated desktop: cannot use %1 (%2); using the default desktop")
                       .arg(configPath, QString::fromUtf8(e.what())));
    return std::make_shared<SimulatedDesktop>(tracePath);
  }
  desktop->watchDisplays(configPath);
  return desktop;
}

void SimulatedDesktop::watchDisplays(const QString& configPath) {
  configWatcher_ = std::make_unique<QFileSystemWatcher>(QStringList{configPath});
  reloadDelay_ = std::make_unique<QTimer>();
  reloadDelay_->setSingleShot(true);
  reloadDelay_->setInterval(50);  // a file being written sends several changes
  QObject::connect(configWatcher_.get(), &QFileSystemWatcher::fileChanged, reloadDelay_.get(),
                   qOverload<>(&QTimer::start));
  QObject::connect(reloadDelay_.get(), &QTimer::timeout, reloadDelay_.get(), [this, configPath] {
    // A file replaced by a new one is watched anew.
    if (!configWatcher_->files().contains(configPath)) configWatcher_->addPath(configPath);
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    const auto config = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!config.is_object() || !config.contains("displays")) return;
    try {
      displays_.configure(config);
      displays_.setScreens(displays_.screens());  // one display change for the host to see
    } catch (const std::exception& e) {
      console::error(QStringLiteral("Simulated desktop: cannot use the new displays of %1 (%2)")
                         .arg(configPath, QString::fromUtf8(e.what())));
    }
  });
}

}  // namespace host::platform
