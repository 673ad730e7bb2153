#pragma once

#include "host/areas/applications.h"
#include "host/platform/application_workspace.h"

namespace host {

// The applications area of the control channel: the list, icons and launching,
// on the workspace of the platform. Keeps nothing between calls.
class ApplicationCatalog final : public Applications {
 public:
  explicit ApplicationCatalog(platform::ApplicationWorkspace& workspace) : workspace_(workspace) {}

  engine::Value listApps() override;
  QString appIconPngBase64(const QString& bundleId) override;
  // The bundle id is only looked up; nothing is opened when nothing has it.
  void launchAppByBundleId(const QString& bundleId) override;

 private:
  platform::ApplicationWorkspace& workspace_;
};

}  // namespace host
