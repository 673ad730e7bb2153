/*
 * Moves the frontmost application's focused window to a display chosen by id. It first checks
 * accessibility permission, then converts that screen's visible frame into a top-left target point
 * and sets the window position through window accessibility. A missing permission, display,
 * application or window ends the call quietly, except an unknown display, which logs a warning.
 */
#include "host/window/front_window_mover.h"

#include "host/host_console.h"

namespace host {

platform::Point FrontWindowMover::targetPoint(const platform::Rect& visibleFrame, double primaryHeight) {
  // Subtracting maxY from the primary height gives the top edge in top-left coordinates. For
  // example, minX 0 and maxY 1055 on a 1080-high primary give (12, 1080 - 1055 + 12 = 37).
  return {visibleFrame.minX() + kInset, primaryHeight - visibleFrame.maxY() + kInset};
}

std::optional<platform::Point> FrontWindowMover::targetOnDisplay(platform::Platform& platform,
                                                                const QString& display) {
  const Displays displays(platform.displays(), platform.cursor());
  const auto screen = displays.screenForDisplayId(display);
  if (!screen) {
    console::warning(QStringLiteral("moveWindowToDisplay: unknown display ") + escapeForLog(display));
    return std::nullopt;
  }
  return targetPoint(screen->visibleOrFullFrame(), displays.primaryScreenHeight());
}

void FrontWindowMover::moveFrontWindowToDisplay(const QString& display) {
  if (!permissions_.ensureAccessibilityTrusted()) return;

  const auto target = targetOnDisplay(platform_, display);
  if (!target) return;
  const auto front = platform_.applicationWorkspace().frontmostApplication();
  if (!front) return;
  platform::WindowAccessibility& windows = platform_.windowAccessibility();
  const auto window = windows.focusedWindow(front->processIdentifier);
  if (!window) return;

  // The move follows at once: nothing waits for the full-screen exit to end.
  if (windows.isFullScreen(*window) == true) windows.setFullScreen(*window, false);

  // A nonzero result is an error code, logged but not returned.
  if (const auto error = windows.setPosition(*window, *target); error != 0) {
    console::warning(QStringLiteral("moveWindowToDisplay: AX set position failed (%1)").arg(error));
  }
}

}  // namespace host
