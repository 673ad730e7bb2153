#include "host/platform/x11/x11_window_manager_requests.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace host::platform {
namespace {

// _NET_WM_STATE actions and the source of a request made for the user.
constexpr long kStateToggle = 2;
constexpr long kSourcePager = 2;

Window activeWindow(Display* display) {
  const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  Window window = None;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &remaining, &data) == Success &&
      data && type == XA_WINDOW && format == 32 && count == 1) {
    window = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
  }
  if (data) XFree(data);
  return window;
}

}  // namespace

bool iconifyActiveWindow(Display* display) {
  const Window window = activeWindow(display);
  if (window == None) return false;
  // The ICCCM request (WM_CHANGE_STATE to IconicState) every window manager honours.
  XIconifyWindow(display, window, DefaultScreen(display));
  XSync(display, False);
  return true;
}

bool toggleActiveWindowFullScreen(Display* display) {
  const Window window = activeWindow(display);
  if (window == None) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = kStateToggle;
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
  event.xclient.data.l[2] = 0;
  event.xclient.data.l[3] = kSourcePager;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
  return true;
}

}  // namespace host::platform
