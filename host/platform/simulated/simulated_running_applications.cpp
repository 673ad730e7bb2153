#include "host/platform/simulated/simulated_running_applications.h"

#include <stdexcept>

namespace host::platform {

std::vector<RunningApplication> SimulatedRunningApplications::runningApplications() const {
  const std::lock_guard lock(mutex_);
  return applications_;
}

void SimulatedRunningApplications::setRunningApplications(std::vector<RunningApplication> applications) {
  const std::lock_guard lock(mutex_);
  applications_ = std::move(applications);
}

void SimulatedRunningApplications::configure(const nlohmann::json& config) {
  const auto section = config.find("runningApplications");
  if (section == config.end()) return;
  if (!section->is_array()) throw std::runtime_error("\"runningApplications\" must be a list");
  std::vector<RunningApplication> applications;
  for (const auto& entry : *section) {
    RunningApplication application;
    if (entry.is_string()) {
      application.localizedName = QString::fromStdString(entry.get<std::string>());
    } else if (entry.is_object()) {
      if (entry.contains("name")) application.localizedName = QString::fromStdString(entry.at("name").get<std::string>());
      if (entry.contains("bundleId")) {
        application.bundleIdentifier = QString::fromStdString(entry.at("bundleId").get<std::string>());
      }
    } else {
      throw std::runtime_error("a running application is a name or an object");
    }
    applications.push_back(std::move(application));
  }
  setRunningApplications(std::move(applications));
}

}  // namespace host::platform
