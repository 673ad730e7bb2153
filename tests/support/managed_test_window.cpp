/*
 * Drives an X server directly through Xlib to create a client window that behaves like an ordinary
 * application's, then asks the window manager about it through EWMH root and window properties.
 * open must succeed before the queries, which all read properties through longs and share the
 * display connection and window id held by the object. State changes are requested with client
 * messages sent to the root window. The window manager handles these asynchronously, so callers
 * poll the queries afterwards.
 */
#include "tests/support/managed_test_window.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "tests/support/phone_client.h"

// Xlib last: its macros (Bool, Status) clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace glidex::test {
namespace {

// Reads up to 1024 items of a 32-bit property; Xlib hands 32-bit data back as an array of longs.
// Returns an empty vector when the property is missing, has another type or format, or the request
// fails.
std::vector<unsigned long> longs(Display* display, Window window, const char* property, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False, type, &actualType,
                         &format, &count, &remaining, &data) == Success &&
      data && actualType == type && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

}  // namespace

// Nothing to free when the display never opened. A window created by an open that later failed is
// still destroyed here.
ManagedTestWindow::~ManagedTestWindow() {
  if (!display_) return;
  if (window_) XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

bool ManagedTestWindow::open(const QString& display, const QString& className, int x, int y, int width, int height) {
  display_ = XOpenDisplay(display.toLocal8Bit().constData());
  if (!display_) return false;
  const int screen = DefaultScreen(display_);
  window_ =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, BlackPixel(display_, screen), WhitePixel(display_, screen));
  // res_name is the lower-cased name and res_class the name as given; the class text also becomes
  // the window title.
  QByteArray name = className.toLower().toLocal8Bit();
  QByteArray klass = className.toLocal8Bit();
  XClassHint hint{name.data(), klass.data()};
  XSetClassHint(display_, window_, &hint);
  XStoreName(display_, window_, klass.constData());
  // _NET_WM_PID lets the window manager tie the window to this test process.
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSizeHints hints{};
  // Marks the position as chosen, so the window manager keeps the given x and y.
  hints.flags = USPosition | PPosition;
  hints.x = x;
  hints.y = y;
  XSetWMNormalHints(display_, window_, &hints);
  XMapWindow(display_, window_);
  // Flushes the requests so the server has mapped the window before polling starts.
  XSync(display_, False);
  // A window manager that has only just started can leave a request it read
  // during its start unhandled until the next event: a property change on the
  // root window (which it watches) wakes it.
  const Atom nudge = XInternAtom(display_, "_GLIDEX_TEST_NUDGE", False);
  // Each failed check rewrites the nudge property and syncs. This keeps waking the window manager
  // until it lists the window or 10 seconds pass.
  const bool listed = waitUntil(
      [&] {
        const auto clients = longs(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW);
        if (std::find(clients.begin(), clients.end(), window_) != clients.end()) return true;
        XChangeProperty(display_, DefaultRootWindow(display_), nudge, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XSync(display_, False);
        return false;
      },
      std::chrono::seconds(10));
  if (!listed) return false;
  // Activated as a pager would, whatever the window manager's focus rules for new windows.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  // Source indication 2 means a pager; the timestamp is CurrentTime.
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display_, False);
  // Activation is asynchronous, so success means waiting until the root's _NET_ACTIVE_WINDOW names
  // this window.
  return waitUntil([&] { return isActive(); }, std::chrono::seconds(10));
}

bool ManagedTestWindow::isActive() const {
  const auto active = longs(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return !active.empty() && active.front() == window_;
}

void ManagedTestWindow::requestFullScreen(bool on) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  // 1 adds the full-screen state and 0 removes it; l[3] = 1 marks the request as coming from a
  // normal application.
  event.xclient.data.l[0] = on ? 1 : 0;
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False));
  event.xclient.data.l[3] = 1;
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display_, False);
}

bool ManagedTestWindow::isFullScreen() const {
  const auto states = longs(display_, window_, "_NET_WM_STATE", XA_ATOM);
  const Atom fullScreen = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
  return std::find(states.begin(), states.end(), fullScreen) != states.end();
}

// XTranslateCoordinates gives the client area's origin in root coordinates, and subtracting the
// left and top frame extents gives the frame corner. Example: a client origin of (110, 130) with
// extents 10, 10, 30, 10 gives (100, 100). Without four extents, the client origin is returned
// unchanged.
std::optional<std::pair<int, int>> ManagedTestWindow::frameTopLeft() const {
  int rootX = 0;
  int rootY = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &rootX, &rootY, &child)) {
    return std::nullopt;
  }
  // _NET_FRAME_EXTENTS: left, right, top, bottom (none while in full screen).
  const auto extents = longs(display_, window_, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  const int left = extents.size() == 4 ? static_cast<int>(extents[0]) : 0;
  const int top = extents.size() == 4 ? static_cast<int>(extents[2]) : 0;
  return std::pair{rootX - left, rootY - top};
}

}  // namespace glidex::test
