#pragma once

#include <memory>

#include "host/areas/window_mover.h"
#include "host/permissions.h"
#include "host/platform/platform.h"

namespace host::platform {
class X11Connection;
class X11Displays;
}  // namespace host::platform

namespace host::linux_desktop {

// Moves the active window (EWMH _NET_ACTIVE_WINDOW) so that its frame's
// top-left corner sits 12 points right of and below the top-left of the target
// display's visible area, by the same rule as the front-window mover. A window
// in full screen is asked to leave it first; both requests go to the window
// manager as client messages, so it keeps its own rules (a move it refuses
// does not happen). Needs an EWMH window manager: without one a move is only
// logged.
class EwmhWindowMover final : public WindowMover {
 public:
  EwmhWindowMover(std::shared_ptr<platform::X11Connection> connection, platform::Platform& platform,
                  platform::X11Displays& x11Displays, Permissions& permissions);

  void moveFrontWindowToDisplay(const QString& display) override;
  // True while an EWMH window manager runs on the display.
  bool canMoveWindows() const override;

 private:
  void sendToWindowManager(unsigned long window, const char* message, const long (&data)[5]) const;

  std::shared_ptr<platform::X11Connection> connection_;
  platform::Platform& platform_;
  platform::X11Displays& x11Displays_;
  Permissions& permissions_;
};

}  // namespace host::linux_desktop
