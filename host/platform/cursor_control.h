#pragma once

#include <optional>

#include "host/platform/geometry.h"

namespace host::platform {

// The system cursor.
class CursorControl {
 public:
  virtual ~CursorControl() = default;

  // The pointer in window-system coordinates (bottom-left origin).
  virtual Point mouseLocation() const = 0;
  // The pointer as a freshly created event sees it, in global top-left
  // coordinates; none when no event can be created.
  virtual std::optional<Point> currentEventLocation() const = 0;
  // Moves the pointer to a global top-left point without posting an event.
  virtual void warp(Point globalTopLeft) = 0;
  // Hides or shows the cursor on the main display.
  virtual void hide() = 0;
  virtual void show() = 0;
};

}  // namespace host::platform
