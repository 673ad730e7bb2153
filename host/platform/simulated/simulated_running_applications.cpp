/*
 * Builds the simulated list of running applications from the "runningApplications" configuration
 * section and hands out copies of it under a mutex. configure turns each entry into a
 * RunningApplication, numbering process ids from 500 by position unless an object gives "pid". It
 * then replaces the whole list through setRunningApplications, so an entry that throws leaves the
 * previous list in place.
 */
#include "host/platform/simulated/simulated_running_applications.h"

#include <QColor>
#include <stdexcept>

namespace host::platform {
namespace {

constexpr qint64 kFirstProcessIdentifier = 500;
constexpr int kIconSide = 128;

// A missing "policy" counts as "regular"; any other text throws, which stops configure before the
// list is replaced.
ActivationPolicy policyFrom(const nlohmann::json& entry) {
  const std::string policy = entry.value("policy", std::string("regular"));
  if (policy == "regular") return ActivationPolicy::Regular;
  if (policy == "accessory") return ActivationPolicy::Accessory;
  if (policy == "prohibited") return ActivationPolicy::Prohibited;
  throw std::runtime_error("a running application's \"policy\" is regular, accessory or prohibited");
}

// Without "icon" the application gets a null image; with one, it gets a 128×128 square filled with
// that colour, e.g. "#3366cc".
QImage iconFrom(const nlohmann::json& entry) {
  if (!entry.contains("icon")) return {};
  const QColor colour = QColor::fromString(QString::fromStdString(entry.at("icon").get<std::string>()));
  if (!colour.isValid()) throw std::runtime_error("a running application's \"icon\" is a colour such as #3366cc");
  QImage icon(kIconSide, kIconSide, QImage::Format_ARGB32);
  icon.fill(colour);
  return icon;
}

}  // namespace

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
    // The default counts the entries accepted so far, so the third entry gets 502 whatever ids
    // earlier entries gave with "pid".
    application.processIdentifier = kFirstProcessIdentifier + static_cast<qint64>(applications.size());
    if (entry.is_string()) {
      application.localizedName = QString::fromStdString(entry.get<std::string>());
    } else if (entry.is_object()) {
      if (entry.contains("name")) application.localizedName = QString::fromStdString(entry.at("name").get<std::string>());
      if (entry.contains("bundleId")) {
        application.bundleIdentifier = QString::fromStdString(entry.at("bundleId").get<std::string>());
      }
      application.activationPolicy = policyFrom(entry);
      application.icon = iconFrom(entry);
      // Only object entries can override the positional default; a plain name always keeps 500 +
      // position.
      application.processIdentifier = entry.value("pid", application.processIdentifier);
    } else {
      throw std::runtime_error("a running application is a name or an object");
    }
    applications.push_back(std::move(application));
  }
  setRunningApplications(std::move(applications));
}

}  // namespace host::platform
