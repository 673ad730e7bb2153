#pragma once

#include <QImage>
#include <QString>
#include <optional>
#include <vector>

namespace host::platform {

// How a running application shows itself: only regular ones appear in the Dock.
enum class ActivationPolicy { Regular, Accessory, Prohibited };

struct RunningApplication {
  std::optional<QString> bundleIdentifier;
  std::optional<QString> localizedName;
  ActivationPolicy activationPolicy = ActivationPolicy::Regular;
  // Null when the application reports no icon.
  QImage icon;
  qint64 processIdentifier = 0;
};

// The workspace's view of applications: what runs, what is installed where,
// icons, launching, and the file locations the application list reads.
class ApplicationWorkspace {
 public:
  virtual ~ApplicationWorkspace() = default;

  // Every running application, in the workspace's order.
  virtual std::vector<RunningApplication> runningApplications() const = 0;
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
