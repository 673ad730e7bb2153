#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "host/platform/overlay_window.h"

namespace host::platform {

class EffectTrace;

// The simulated desktop's overlay windows. Each window traces being shown,
// moved (only when its origin changes) and hidden; tests read the windows on screen.
class SimulatedOverlayWindows {
 public:
  explicit SimulatedOverlayWindows(EffectTrace& trace);

  std::unique_ptr<OverlayWindow> create(const OverlayWindowStyle& style);

  struct OnScreen {
    Rect frame;
    OverlayWindowStyle style;
  };
  // Windows that exist and are ordered front, oldest first.
  std::vector<OnScreen> onScreen() const;
  // Windows that exist, shown or not.
  std::size_t count() const;

  struct State;

 private:
  EffectTrace& trace_;
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<State>> windows_;
};

}  // namespace host::platform
