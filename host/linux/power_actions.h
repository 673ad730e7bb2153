#pragma once

namespace host::linux_desktop {

// Locking the user's session and the machine's power states.
class PowerActions {
 public:
  virtual ~PowerActions() = default;
  virtual void lockScreen() = 0;
  virtual void sleepSystem() = 0;
  virtual void shutdownSystem() = 0;
  virtual void restartSystem() = 0;
};

}  // namespace host::linux_desktop
