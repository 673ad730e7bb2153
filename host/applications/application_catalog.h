#pragma once

#include "host/areas/applications.h"
#include "host/platform/platform.h"

namespace host {

// The applications area of the control channel: the list, icons and launching,
// on the platform's running applications and workspace. Keeps nothing between calls.
class ApplicationCatalog final : public Applications {
 public:
  explicit ApplicationCatalog(platform::Platform& platform) : platform_(platform) {}

  engine::Value listApps() override;
  QString appIconPngBase64(const QString& bundleId) override;
  // The bundle id is only looked up; nothing is opened when nothing has it.
  void launchAppByBundleId(const QString& bundleId) override;

 private:
  platform::Platform& platform_;
};

}  // namespace host
