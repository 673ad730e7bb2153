#pragma once

#include <chrono>
#include <cstdint>

#include "host/linux/volume_control.h"

namespace host::linux_desktop {

// The output volume as the default sink of the session's sound server has it,
// on a scale of 0 to 100 (100 being the sink's normal volume). Every call is
// one short conversation, done on the calling thread within a time limit.
class PulseVolume final : public VolumeControl {
 public:
  static constexpr int kStep = 10;
  static constexpr std::int64_t kUnreadable = 50;

  explicit PulseVolume(std::chrono::milliseconds timeLimit = std::chrono::milliseconds(2000));

  // 0 to 100, the loudest channel rounded; 50 when there is no server or sink.
  std::int64_t readOutputVolume() override;
  // Ten up or down, kept within 0 to 100; the balance of the channels stays.
  // A change that cannot be made is logged.
  void volumeUp() override;
  void volumeDown() override;
  // Mutes an audible sink and unmutes a muted one.
  void volumeMute() override;

 private:
  void changeVolume(int step);

  const std::chrono::milliseconds timeLimit_;
};

}  // namespace host::linux_desktop
