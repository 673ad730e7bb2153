#pragma once

#include <cstdint>

namespace host::linux_desktop {

// The output volume of the desktop's sound server, on a scale of 0 to 100.
class VolumeControl {
 public:
  virtual ~VolumeControl() = default;
  // 0 to 100; 50 when it cannot be read.
  virtual std::int64_t readOutputVolume() = 0;
  virtual void volumeUp() = 0;
  virtual void volumeDown() = 0;
  virtual void volumeMute() = 0;
};

}  // namespace host::linux_desktop
