#pragma once

namespace host {

// The laser dot. The handler queues these after answering the call.
class LaserOverlay {
 public:
  virtual ~LaserOverlay() = default;
  virtual void showLaserOverlay() = 0;
  virtual void hideLaserOverlay() = 0;
};

}  // namespace host
