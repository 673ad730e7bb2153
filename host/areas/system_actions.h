#pragma once

#include <cstdint>

namespace host {

// Volume through scripts, and lock, sleep, shut down and restart.
class SystemActions {
 public:
  virtual ~SystemActions() = default;
  // 0 to 100 as the system reports it; 50 when it cannot be read.
  virtual std::int64_t readOutputVolume() = 0;
  // The three volume scripts are started and not awaited.
  virtual void volumeUp() = 0;
  virtual void volumeDown() = 0;
  virtual void volumeMute() = 0;
  virtual void lockScreen() = 0;
  virtual void sleepSystem() = 0;
  virtual void shutdownSystem() = 0;
  virtual void restartSystem() = 0;
};

}  // namespace host
