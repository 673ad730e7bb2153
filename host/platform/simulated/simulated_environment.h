#pragma once

#include <mutex>
#include <nlohmann/json.hpp>

#include "host/platform/process_environment.h"

namespace host::platform {

// The process environment: the real one, with overrides from the configuration
// or a test.
class SimulatedEnvironment final : public ProcessEnvironment {
 public:
  // Starts from the real process environment.
  SimulatedEnvironment();

  std::map<QString, QString> variables() const override;

  void set(const QString& name, const QString& value);
  void unset(const QString& name);

  // {"environment": {"NAME": "value", "OTHER": null}}: null removes a variable.
  void configure(const nlohmann::json& config);

 private:
  mutable std::mutex mutex_;
  std::map<QString, QString> variables_;
};

}  // namespace host::platform
