#include "host/applications/application_catalog.h"

#include "host/applications/app_icon.h"
#include "host/applications/application_list.h"

namespace host {

engine::Value ApplicationCatalog::listApps() {
  return ApplicationList(platform_.runningApplications(), platform_.applicationWorkspace()).listApps();
}

QString ApplicationCatalog::appIconPngBase64(const QString& bundleId) {
  return AppIcon(platform_.runningApplications(), platform_.applicationWorkspace()).appIconPngBase64(bundleId);
}

void ApplicationCatalog::launchAppByBundleId(const QString& bundleId) {
  platform::ApplicationWorkspace& workspace = platform_.applicationWorkspace();
  if (const auto path = workspace.applicationPathForBundleIdentifier(bundleId)) workspace.openApplication(*path);
}

}  // namespace host
