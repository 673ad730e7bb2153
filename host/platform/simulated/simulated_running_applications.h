#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/platform/running_applications.h"

namespace host::platform {

// The running applications of the simulated desktop.
class SimulatedRunningApplications final : public RunningApplications {
 public:
  std::vector<RunningApplication> runningApplications() const override;
  void setRunningApplications(std::vector<RunningApplication> applications);

  // {"runningApplications": ["Music", {"name": "Spotify", "bundleId": "com.spotify.client"}, {"bundleId": "x"}]}:
  // a text is a localized name; an object without "name" has none. An object may
  // also give "policy" ("regular", "accessory" or "prohibited"), "icon" (a colour
  // such as "#3366cc": a plain square of it) and "pid" (default 500 + position).
  void configure(const nlohmann::json& config);

 private:
  mutable std::mutex mutex_;
  std::vector<RunningApplication> applications_;
};

}  // namespace host::platform
