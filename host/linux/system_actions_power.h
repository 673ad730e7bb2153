#pragma once

#include <memory>

#include "host/areas/system_actions.h"
#include "host/linux/power_actions.h"

namespace host::linux_desktop {

// Lock and power handed on to another area's system actions (its volume half
// is not used).
class SystemActionsPower final : public PowerActions {
 public:
  explicit SystemActionsPower(std::unique_ptr<SystemActions> actions) : actions_(std::move(actions)) {}

  void lockScreen() override { actions_->lockScreen(); }
  void sleepSystem() override { actions_->sleepSystem(); }
  void shutdownSystem() override { actions_->shutdownSystem(); }
  void restartSystem() override { actions_->restartSystem(); }

 private:
  std::unique_ptr<SystemActions> actions_;
};

}  // namespace host::linux_desktop
