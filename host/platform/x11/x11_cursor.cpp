/*
 * Reads, warps, hides and shows the X pointer, converting between root-window coordinates and the
 * host's global space, whose origin is the primary monitor's top-left. currentEventLocation
 * subtracts the primary origin, mouseLocation then flips y against the primary height, and warp
 * adds the origin back. Hiding and showing go through XFixes only when the server has that
 * extension.
 */
#include "host/platform/x11/x11_cursor.h"

#include <cmath>

#include "host/platform/x11/x11_connection.h"
#include "host/platform/x11/x11_displays.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace host::platform {

X11Cursor::X11Cursor(std::shared_ptr<X11Connection> connection, const X11Displays& displays)
    : connection_(std::move(connection)), displays_(displays) {
  int eventBase = 0;
  int errorBase = 0;
  hasXFixes_ = XFixesQueryExtension(connection_->display(), &eventBase, &errorBase);
}

std::optional<Point> X11Cursor::rootPosition() const {
  Window rootReturn = 0;
  Window childReturn = 0;
  int rootX = 0;
  int rootY = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned int mask = 0;
  // A false answer, as when the pointer is on another screen than this root, gives no position.
  if (!XQueryPointer(connection_->display(), connection_->rootWindow(), &rootReturn, &childReturn, &rootX, &rootY,
                     &windowX, &windowY, &mask)) {
    return std::nullopt;
  }
  return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
}

Point X11Cursor::mouseLocation() const {
  // E.g. with primary height 1080, a pointer at global (100, 80) gives (100, 1000); an unreadable
  // pointer counts as (0, 0) and gives (0, 1080).
  const Point global = currentEventLocation().value_or(Point{});
  return {global.x, displays_.primaryHeight() - global.y};
}

std::optional<Point> X11Cursor::currentEventLocation() const {
  const auto root = rootPosition();
  if (!root) return std::nullopt;
  const Point origin = displays_.primaryOrigin();
  return Point{root->x - origin.x, root->y - origin.y};
}

void X11Cursor::warp(Point globalTopLeft) {
  const Point origin = displays_.primaryOrigin();
  // E.g. primary origin (1920, 0) and global (10.4, 20.6) warp to root (1930, 21) after rounding.
  XWarpPointer(connection_->display(), None, connection_->rootWindow(), 0, 0, 0, 0,
               static_cast<int>(std::lround(globalTopLeft.x + origin.x)),
               static_cast<int>(std::lround(globalTopLeft.y + origin.y)));
  // Moves posted on the input connection after this must find the pointer here.
  XSync(connection_->display(), False);
}

void X11Cursor::hide() {
  // Without XFixes, hide and show do nothing and hidden_ stays false.
  if (!hasXFixes_ || hidden_) return;
  XFixesHideCursor(connection_->display(), connection_->rootWindow());
  // Flushed so the request reaches the server now rather than with the next one sent.
  XFlush(connection_->display());
  hidden_ = true;
}

void X11Cursor::show() {
  if (!hasXFixes_ || !hidden_) return;
  XFixesShowCursor(connection_->display(), connection_->rootWindow());
  XFlush(connection_->display());
  hidden_ = false;
}

}  // namespace host::platform
