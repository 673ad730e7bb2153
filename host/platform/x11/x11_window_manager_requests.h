#pragma once

struct _XDisplay;

namespace host::platform {

// Requests to the window manager about the active window (EWMH
// _NET_ACTIVE_WINDOW), as a pager would make them. Without a window manager
// that names an active window they do nothing; false then.
bool iconifyActiveWindow(_XDisplay* display);
bool toggleActiveWindowFullScreen(_XDisplay* display);

}  // namespace host::platform
