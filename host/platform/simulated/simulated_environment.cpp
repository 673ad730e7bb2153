/*
 * Keeps a copy of the process environment in a map, taken at construction and then changed only
 * through set and unset; none of them writes back to the real environment.
 */
#include "host/platform/simulated/simulated_environment.h"

#include <QProcessEnvironment>
#include <stdexcept>

namespace host::platform {

SimulatedEnvironment::SimulatedEnvironment() {
  const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
  // This is a snapshot, so later changes to the real environment are not seen.
  for (const QString& name : system.keys()) variables_[name] = system.value(name);
}

std::map<QString, QString> SimulatedEnvironment::variables() const {
  const std::lock_guard lock(mutex_);
  return variables_;
}

void SimulatedEnvironment::set(const QString& name, const QString& value) {
  const std::lock_guard lock(mutex_);
  variables_[name] = value;
}

void SimulatedEnvironment::unset(const QString& name) {
  const std::lock_guard lock(mutex_);
  variables_.erase(name);
}

void SimulatedEnvironment::configure(const nlohmann::json& config) {
  const auto section = config.find("environment");
  if (section == config.end()) return;
  if (!section->is_object()) throw std::runtime_error("\"environment\" must be an object");
  // Each key is applied in turn under its own lock, so a bad value throws after the earlier keys
  // have already taken effect.
  for (const auto& [name, value] : section->items()) {
    if (value.is_null()) {
      unset(QString::fromStdString(name));
    } else if (value.is_string()) {
      set(QString::fromStdString(name), QString::fromStdString(value.get<std::string>()));
    } else {
      throw std::runtime_error("environment values must be text or null");
    }
  }
}

}  // namespace host::platform
