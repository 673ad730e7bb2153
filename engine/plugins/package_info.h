/*
 * Declares the application's identity record and an accessor that hands it out as an awaitable
 * task.
 */
#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace engine {

struct PackageInfoData {
  QString appName;
  QString packageName;
  QString version;      // from the build
  QString buildNumber;
};

class PackageInfo {
 public:
  QCoro::Task<PackageInfoData> fromPlatform() const;
};

}  // namespace engine
