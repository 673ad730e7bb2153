#pragma once

#include <QImage>
#include <QString>

#include "host/platform/application_workspace.h"

namespace host {

// An application's icon as Base64 PNG of kIconSide x kIconSide pixels.
class AppIcon {
 public:
  static constexpr int kIconSide = 64;

  AppIcon(const platform::RunningApplications& running, const platform::ApplicationWorkspace& workspace)
      : running_(running), workspace_(workspace) {}

  // A running application with that bundle id gives its icon (none: ""); else
  // the installed application's. "" for every failure.
  QString appIconPngBase64(const QString& bundleId) const;

  // The whole icon drawn into the square and encoded; "" when that fails.
  static QString encodeIcon(const QImage& icon);

 private:
  const platform::RunningApplications& running_;
  const platform::ApplicationWorkspace& workspace_;
};

}  // namespace host
