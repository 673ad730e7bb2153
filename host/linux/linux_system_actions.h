#pragma once

#include <memory>

#include "host/areas/system_actions.h"
#include "host/linux/power_actions.h"
#include "host/linux/volume_control.h"
#include "host/serial_work_queue.h"

namespace host::linux_desktop {

// The system area on a Linux desktop: volume from the sound server, lock and
// power from the login manager. The sound server is spoken to off the calling
// thread (the host thread, which input must never wait behind): presses are
// queued in order and the call returns at once; a reading comes after the
// presses before it.
class LinuxSystemActions final : public SystemActions {
 public:
  LinuxSystemActions(std::unique_ptr<VolumeControl> volume, std::unique_ptr<PowerActions> power)
      : volume_(std::move(volume)), power_(std::move(power)) {}

  std::int64_t readOutputVolume() override {
    std::int64_t level = 0;
    volumeQueue_.runAndWait([&] { level = volume_->readOutputVolume(); });
    return level;
  }
  void volumeUp() override {
    volumeQueue_.post([volume = volume_.get()] { volume->volumeUp(); });
  }
  void volumeDown() override {
    volumeQueue_.post([volume = volume_.get()] { volume->volumeDown(); });
  }
  void volumeMute() override {
    volumeQueue_.post([volume = volume_.get()] { volume->volumeMute(); });
  }
  void lockScreen() override { power_->lockScreen(); }
  void sleepSystem() override { power_->sleepSystem(); }
  void shutdownSystem() override { power_->shutdownSystem(); }
  void restartSystem() override { power_->restartSystem(); }

 private:
  std::unique_ptr<VolumeControl> volume_;
  std::unique_ptr<PowerActions> power_;
  // Last: it is gone (its work ended) before the volume it works on.
  SerialWorkQueue volumeQueue_;
};

}  // namespace host::linux_desktop
