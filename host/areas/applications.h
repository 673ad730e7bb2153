#pragma once

#include <QString>

#include "engine/channels/value.h"

namespace host {

// The application list, icons and launching.
class Applications {
 public:
  virtual ~Applications() = default;
  // A list of AppEntry maps.
  virtual engine::Value listApps() = 0;
  // Base64 PNG; "" when the application has no icon.
  virtual QString appIconPngBase64(const QString& bundleId) = 0;
  virtual void launchAppByBundleId(const QString& bundleId) = 0;
};

}  // namespace host
