#pragma once

#include <mutex>
#include <nlohmann/json.hpp>

#include "host/platform/application_workspace.h"

namespace host::platform {

class EffectTrace;
class SimulatedRunningApplications;

// The simulated desktop's installed applications: real bundle folders under a
// root folder, as on disk ("/Applications" is root + "/Applications"), and the
// frontmost of its running applications. Launches are recorded.
class SimulatedApplications final : public ApplicationWorkspace {
 public:
  SimulatedApplications(const SimulatedRunningApplications& running, EffectTrace& trace);

  std::optional<RunningApplication> frontmostApplication() const override;
  std::optional<QString> applicationPathForBundleIdentifier(const QString& bundleIdentifier) const override;
  QImage iconForFile(const QString& path) const override;
  void openApplication(const QString& path) override;
  QString homeDirectory() const override;
  QString systemRoot() const override;

  // {"applications": {"root", "home", "frontmost": bundle id of a running application}}
  // Without a root the system's own paths are read (this machine has none of
  // them) and the home is the user's; with one, the home defaults to root + "/Users/user".
  void configure(const nlohmann::json& config);

  // Bundle paths opened so far, oldest first.
  QStringList launchedPaths() const;

 private:
  const SimulatedRunningApplications& running_;
  EffectTrace& trace_;
  mutable std::mutex mutex_;
  std::optional<QString> frontmost_;
  QString root_;
  QString home_;
  QStringList launched_;
};

}  // namespace host::platform
