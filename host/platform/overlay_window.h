#pragma once

#include "host/platform/geometry.h"

namespace host::platform {

// A borderless window above everything else (the laser dot). Frames are in
// window-system coordinates.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  virtual Rect frame() const = 0;
  virtual void setFrameOrigin(Point origin) = 0;
  virtual void orderFrontRegardless() = 0;
  virtual void orderOut() = 0;
};

}  // namespace host::platform
