#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "host/platform/window_accessibility.h"

namespace host::platform {

class EffectTrace;

// The focused windows of the simulated applications, one per application at
// most, keyed by process id. Full-screen changes and moves are recorded.
class SimulatedWindows final : public WindowAccessibility {
 public:
  struct Window {
    // Top-left corner and size, global coordinates with y down.
    Rect frame;
    bool fullScreen = false;
    // What setting the position answers; 0 moves the window.
    ErrorCode positionError = 0;
  };

  explicit SimulatedWindows(EffectTrace& trace);

  std::optional<WindowHandle> focusedWindow(qint64 processIdentifier) const override;
  std::optional<bool> isFullScreen(WindowHandle window) const override;
  ErrorCode setFullScreen(WindowHandle window, bool fullScreen) override;
  ErrorCode setPosition(WindowHandle window, Point topLeft) override;

  // Each running application's "window": {"frame": {"x","y","w","h"}, "fullScreen", "positionError"}.
  void configure(const nlohmann::json& config);
  void setWindow(qint64 processIdentifier, Window window);
  std::optional<Window> window(qint64 processIdentifier) const;

 private:
  static constexpr ErrorCode kInvalidElement = -25202;

  EffectTrace& trace_;
  mutable std::mutex mutex_;
  std::map<qint64, Window> windows_;
};

}  // namespace host::platform
