#pragma once

#include <QtGlobal>
#include <cstdint>
#include <optional>

#include "host/platform/geometry.h"

namespace host::platform {

// The accessibility API's view of windows, reduced to what a window move needs.
// Error codes are the API's: 0 is success, anything else a failure.
class WindowAccessibility {
 public:
  using WindowHandle = std::uint64_t;
  using ErrorCode = std::int32_t;

  virtual ~WindowAccessibility() = default;

  // The focused window of the application with this process id; none on an
  // error or when it has no focused window.
  virtual std::optional<WindowHandle> focusedWindow(qint64 processIdentifier) const = 0;
  // The window's full-screen attribute; none when it cannot be read.
  virtual std::optional<bool> isFullScreen(WindowHandle window) const = 0;
  virtual ErrorCode setFullScreen(WindowHandle window, bool fullScreen) = 0;
  // Top-left corner in global coordinates, origin at the primary display's top-left, y down.
  virtual ErrorCode setPosition(WindowHandle window, Point topLeft) = 0;
};

}  // namespace host::platform
