#pragma once

#include <memory>

#include "host/areas/system_actions.h"
#include "host/linux/volume_control.h"

namespace host::linux_desktop {

// The volume half of another system area, for a desktop whose sound server
// is not driven directly.
class SystemActionsVolume final : public VolumeControl {
 public:
  explicit SystemActionsVolume(std::unique_ptr<SystemActions> actions) : actions_(std::move(actions)) {}

  std::int64_t readOutputVolume() override { return actions_->readOutputVolume(); }
  void volumeUp() override { actions_->volumeUp(); }
  void volumeDown() override { actions_->volumeDown(); }
  void volumeMute() override { actions_->volumeMute(); }

 private:
  std::unique_ptr<SystemActions> actions_;
};

}  // namespace host::linux_desktop
