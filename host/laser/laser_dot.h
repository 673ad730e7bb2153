#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "host/areas/laser_overlay.h"
#include "host/host_window_state.h"
#include "host/platform/platform.h"

namespace host {

// The laser pointer: a small red disc in a click-through overlay window,
// re-centred on the pointer by a 60-Hz timer while it is shown. Its window and
// timer live in the main window's laser state; both exist exactly while the
// dot is shown. Runs on the host thread.
class LaserDot final : public LaserOverlay {
 public:
  // The dot's side in points.
  static constexpr double kSide = 26;
  // 1/60 s in the whole milliseconds the timer counts (never slower than 60 Hz).
  static constexpr std::chrono::milliseconds kFollowInterval{16};

  static platform::OverlayWindowStyle windowStyle();

  // Makes the dot's window; empty: the platform's own overlay windows.
  using WindowFactory =
      std::function<std::unique_ptr<platform::OverlayWindow>(const platform::OverlayWindowStyle& style)>;

  LaserDot(platform::Platform& platform, LaserState& state, std::chrono::milliseconds followInterval = kFollowInterval,
           WindowFactory makeWindow = {});
  ~LaserDot() override;
  LaserDot(const LaserDot&) = delete;
  LaserDot& operator=(const LaserDot&) = delete;

  // A second show while shown changes nothing; a hide while hidden neither.
  void showLaserOverlay() override;
  void hideLaserOverlay() override;

  // A tick of the timer: the dot is centred on the pointer, on any screen (no clamping).
  void followPointer();

 private:
  void centreOnPointer(platform::OverlayWindow& window);

  platform::Platform& platform_;
  LaserState& state_;
  const std::chrono::milliseconds followInterval_;
  const WindowFactory makeWindow_;
};

}  // namespace host
