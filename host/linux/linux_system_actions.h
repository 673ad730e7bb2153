#pragma once

#include <memory>

#include "host/areas/system_actions.h"
#include "host/linux/power_actions.h"
#include "host/linux/pulse_volume.h"

namespace host::linux_desktop {

// The system actions of a Linux desktop: the volume from the sound server,
// lock and power from whatever serves them there.
class LinuxSystemActions final : public SystemActions {
 public:
  LinuxSystemActions(std::unique_ptr<PulseVolume> volume, std::unique_ptr<PowerActions> power);

  std::int64_t readOutputVolume() override { return volume_->readOutputVolume(); }
  void volumeUp() override { volume_->volumeUp(); }
  void volumeDown() override { volume_->volumeDown(); }
  void volumeMute() override { volume_->volumeMute(); }
  void lockScreen() override { power_->lockScreen(); }
  void sleepSystem() override { power_->sleepSystem(); }
  void shutdownSystem() override { power_->shutdownSystem(); }
  void restartSystem() override { power_->restartSystem(); }

 private:
  std::unique_ptr<PulseVolume> volume_;
  std::unique_ptr<PowerActions> power_;
};

}  // namespace host::linux_desktop
