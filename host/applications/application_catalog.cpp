#include "host/applications/application_catalog.h"

#include "host/applications/app_icon.h"
#include "host/applications/application_list.h"

namespace host {

engine::Value ApplicationCatalog::listApps() { return ApplicationList(workspace_).listApps(); }

QString ApplicationCatalog::appIconPngBase64(const QString& bundleId) {
  return AppIcon(workspace_).appIconPngBase64(bundleId);
}

void ApplicationCatalog::launchAppByBundleId(const QString& bundleId) {
  if (const auto path = workspace_.applicationPathForBundleIdentifier(bundleId)) workspace_.openApplication(*path);
}

}  // namespace host
