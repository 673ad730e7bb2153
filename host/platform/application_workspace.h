#pragma once

#include <QImage>
#include <QString>
#include <optional>

#include "host/platform/running_applications.h"

namespace host::platform {

// The workspace's view of applications beyond the running list: the frontmost
// one, what is installed where, icons, launching, and the file locations the
// application list reads.
class ApplicationWorkspace {
 public:
  virtual ~ApplicationWorkspace() = default;

  virtual std::optional<RunningApplication> frontmostApplication() const = 0;
  // The bundle path of the installed application with this identifier; the
  // identifier is only compared, never used as a path.
  virtual std::optional<QString> applicationPathForBundleIdentifier(const QString& bundleIdentifier) const = 0;
  // The icon the workspace shows for a file; null when it has none.
  virtual QImage iconForFile(const QString& path) const = 0;
  // Opens the application at that bundle path; the outcome is not reported.
  virtual void openApplication(const QString& path) = 0;

  // The user's home directory.
  virtual QString homeDirectory() const = 0;
  // Where the system's absolute paths ("/Applications", "/System/Applications")
  // live: "" on the real system, a test's folder on the simulated desktop.
  virtual QString systemRoot() const = 0;
};

}  // namespace host::platform
