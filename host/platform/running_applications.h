#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace host::platform {

// One application the system lists as running.
struct RunningApplication {
  std::optional<QString> localizedName;  // some applications have none
  std::optional<QString> bundleIdentifier;
};

// The system's list of running applications, in the system's order.
class RunningApplications {
 public:
  virtual ~RunningApplications() = default;
  virtual std::vector<RunningApplication> runningApplications() const = 0;
};

}  // namespace host::platform
