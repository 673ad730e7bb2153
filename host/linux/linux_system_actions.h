#pragma once

#include <memory>

#include "host/areas/system_actions.h"
#include "host/linux/power_actions.h"
#include "host/linux/volume_control.h"

namespace host::linux_desktop {

// The system area on a Linux desktop: volume from the sound server, lock and
// power from the login manager.
class LinuxSystemActions final : public SystemActions {
 public:
  LinuxSystemActions(std::unique_ptr<VolumeControl> volume, std::unique_ptr<PowerActions> power)
      : volume_(std::move(volume)), power_(std::move(power)) {}

  std::int64_t readOutputVolume() override { return volume_->readOutputVolume(); }
  void volumeUp() override { volume_->volumeUp(); }
  void volumeDown() override { volume_->volumeDown(); }
  void volumeMute() override { volume_->volumeMute(); }
  void lockScreen() override { power_->lockScreen(); }
  void sleepSystem() override { power_->sleepSystem(); }
  void shutdownSystem() override { power_->shutdownSystem(); }
  void restartSystem() override { power_->restartSystem(); }

 private:
  std::unique_ptr<VolumeControl> volume_;
  std::unique_ptr<PowerActions> power_;
};

}  // namespace host::linux_desktop
