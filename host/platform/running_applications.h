#pragma once

#include <QImage>
#include <QString>
#include <optional>
#include <vector>

namespace host::platform {

// How a running application shows itself: only regular ones appear in the Dock.
enum class ActivationPolicy { Regular, Accessory, Prohibited };

// One application the system lists as running.
struct RunningApplication {
  std::optional<QString> localizedName;  // some applications have none
  std::optional<QString> bundleIdentifier;
  ActivationPolicy activationPolicy = ActivationPolicy::Regular;
  // Null when the application reports no icon.
  QImage icon = QImage();
  qint64 processIdentifier = 0;
};

// The system's list of running applications, in the system's order.
class RunningApplications {
 public:
  virtual ~RunningApplications() = default;
  virtual std::vector<RunningApplication> runningApplications() const = 0;
};

}  // namespace host::platform
