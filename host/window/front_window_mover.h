#pragma once

#include <optional>

#include "host/areas/window_mover.h"
#include "host/displays.h"
#include "host/permissions.h"
#include "host/platform/platform.h"

namespace host {

// Moves the focused window of the frontmost application so that its top-left
// corner sits 12 points right of and below the top-left of the target
// display's visible area; a full-screen window is asked to leave full screen first.
class FrontWindowMover final : public WindowMover {
 public:
  static constexpr double kInset = 12;

  FrontWindowMover(platform::Platform& platform, Permissions& permissions)
      : platform_(platform), permissions_(permissions) {}

  void moveFrontWindowToDisplay(const QString& display) override;

  // The target point in global top-left coordinates for a screen's visible frame.
  static platform::Point targetPoint(const platform::Rect& visibleFrame, double primaryHeight);
  // The target point on the display with that id, in global top-left
  // coordinates; nothing, with a warning logged, for an unknown display.
  static std::optional<platform::Point> targetOnDisplay(platform::Platform& platform, const QString& display);

 private:
  platform::Platform& platform_;
  Permissions& permissions_;
};

}  // namespace host
