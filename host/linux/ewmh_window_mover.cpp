#include "host/linux/ewmh_window_mover.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>

#include "host/host_console.h"
#include "host/linux/x11_window_properties.h"
#include "host/platform/x11/x11_connection.h"
#include "host/platform/x11/x11_displays.h"
#include "host/window/front_window_mover.h"

namespace host::linux_desktop {
namespace {

// _NET_WM_STATE actions and the source of a request (2: a pager or remote
// control acting for the user, so focus-stealing rules do not apply).
constexpr long kStateRemove = 0;
constexpr long kSourcePager = 2;
// _NET_MOVERESIZE_WINDOW: the gravity in the low byte, then which of x, y,
// width and height are given.
constexpr long kMoveFlagX = 1L << 8;
constexpr long kMoveFlagY = 1L << 9;
constexpr long kSourceShift = 12;
// The code logged when the server refused the requests.
constexpr int kRequestFailed = -1;

}  // namespace

EwmhWindowMover::EwmhWindowMover(std::shared_ptr<platform::X11Connection> connection, platform::Platform& platform,
                                 platform::X11Displays& x11Displays, Permissions& permissions)
    : connection_(std::move(connection)), platform_(platform), x11Displays_(x11Displays), permissions_(permissions) {}

bool EwmhWindowMover::canMoveWindows() const {
  return X11WindowProperties(connection_->display()).supportingWindowManager().has_value();
}

void EwmhWindowMover::sendToWindowManager(unsigned long window, const char* message, const long (&data)[5]) const {
  Display* display = connection_->display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, message, False);
  event.xclient.format = 32;
  std::copy(std::begin(data), std::end(data), event.xclient.data.l);
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void EwmhWindowMover::moveFrontWindowToDisplay(const QString& display) {
  if (!permissions_.ensureAccessibilityTrusted()) return;

  const auto target = FrontWindowMover::targetOnDisplay(platform_, display);
  if (!target) return;
  const X11WindowProperties properties(connection_->display());
  if (!properties.supportingWindowManager()) {
    // Nobody would act on the requests (a window manager that has gone leaves
    // its active window named on the root).
    console::warning(QStringLiteral("moveWindowToDisplay: no window manager runs; the window stays where it is"));
    return;
  }
  const auto window = properties.activeWindow();
  if (!window) return;

  // Global top-left coordinates start at the primary monitor's corner; the
  // root window's at the corner of the whole X screen.
  const platform::Point origin = x11Displays_.primaryOrigin();
  const long x = std::lround(origin.x + target->x);
  const long y = std::lround(origin.y + target->y);

  const unsigned long errorsBefore = platform::X11Connection::errorCount();
  const auto states = properties.atoms(*window, "_NET_WM_STATE");
  const unsigned long fullScreen = properties.atom("_NET_WM_STATE_FULLSCREEN");
  if (std::find(states.begin(), states.end(), fullScreen) != states.end()) {
    // The window manager takes requests in order: the move follows the exit at once.
    sendToWindowManager(*window, "_NET_WM_STATE", {kStateRemove, static_cast<long>(fullScreen), 0, kSourcePager, 0});
  }
  // North-west gravity: x and y place the frame's top-left corner.
  sendToWindowManager(*window, "_NET_MOVERESIZE_WINDOW",
                      {NorthWestGravity | kMoveFlagX | kMoveFlagY | (kSourcePager << kSourceShift), x, y, 0, 0});
  XSync(connection_->display(), False);
  if (platform::X11Connection::errorCount() != errorsBefore) {
    // The server refused a request (the window went away while it was being moved).
    console::warning(QStringLiteral("moveWindowToDisplay: AX set position failed (%1)").arg(kRequestFailed));
  }
}

}  // namespace host::linux_desktop
