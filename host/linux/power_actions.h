#pragma once

namespace host::linux_desktop {

// Locking the screen and the machine's power states, as a desktop serves them.
class PowerActions {
 public:
  virtual ~PowerActions() = default;
  virtual void lockScreen() = 0;
  virtual void sleepSystem() = 0;
  virtual void shutdownSystem() = 0;
  virtual void restartSystem() = 0;
};

}  // namespace host::linux_desktop
