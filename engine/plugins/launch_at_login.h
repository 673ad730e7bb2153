#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace engine {

// The library's launch-at-login facility. Until setup() has run, enable and
// disable do nothing and isEnabled answers false; after it they go through the
// host's "autostart" channel ("autostartIsEnabled", "autostartSetEnabled").
// isEnabled fails when the host cannot report the state; enable and disable
// answer false when the host refused the change.
class LaunchAtLogin {
 public:
  void setup(const QString& appName, const QString& appPath);
  bool isSetUp() const { return setUp_; }

  QCoro::Task<bool> isEnabled();
  QCoro::Task<bool> enable();
  QCoro::Task<bool> disable();

 private:
  QCoro::Task<bool> setEnabled(bool on);
  QString appName_;
  QString appPath_;
  bool setUp_ = false;
};

}  // namespace engine
