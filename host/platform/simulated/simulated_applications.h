#pragma once

#include <mutex>
#include <nlohmann/json.hpp>

#include "host/platform/application_workspace.h"

namespace host::platform {

class EffectTrace;

// The simulated desktop's applications: the running ones come from its
// configuration; installed ones are real bundle folders under a root folder, as
// on disk ("/Applications" is root + "/Applications"). Launches are recorded.
class SimulatedApplications final : public ApplicationWorkspace {
 public:
  explicit SimulatedApplications(EffectTrace& trace);

  std::vector<RunningApplication> runningApplications() const override;
  std::optional<RunningApplication> frontmostApplication() const override;
  std::optional<QString> applicationPathForBundleIdentifier(const QString& bundleIdentifier) const override;
  QImage iconForFile(const QString& path) const override;
  void openApplication(const QString& path) override;
  QString homeDirectory() const override;
  QString systemRoot() const override;

  // {"applications": {"root", "home", "frontmost": bundle id,
  //   "running": [{"bundleId", "name", "policy": "regular"|"accessory"|"prohibited",
  //                "icon": "#rrggbb", "pid", "path"}]}}
  // Without a root the system's own paths are read (this machine has none of
  // them) and the home is the user's; with one, the home defaults to root + "/Users/user".
  void configure(const nlohmann::json& config);

  // Bundle paths opened so far, oldest first.
  QStringList launchedPaths() const;

 private:
  struct Running {
    RunningApplication application;
    std::optional<QString> path;
  };

  EffectTrace& trace_;
  mutable std::mutex mutex_;
  std::vector<Running> running_;
  std::optional<QString> frontmost_;
  QString root_;
  QString home_;
  QStringList launched_;
};

}  // namespace host::platform
