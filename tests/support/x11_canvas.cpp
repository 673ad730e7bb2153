/*
 * Opens a display connection, maps an override-redirect window at a given root geometry and draws
 * filled rectangles into it with one graphics context. fill only queues requests; sync() flushes
 * them and waits for the server. The destructor closes the connection, which also frees the window
 * and the context.
 */
#include "tests/support/x11_canvas.h"

#include <X11/Xlib.h>

namespace glidex::test {

X11Canvas::~X11Canvas() {
  if (display_) XCloseDisplay(display_);
}

bool X11Canvas::open(const QString& displayName, const QRect& geometry) {
  // An empty name passes null, which makes Xlib use $DISPLAY.
  display_ = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.toLocal8Bit().constData());
  if (!display_) return false;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), geometry.x(), geometry.y(),
                          static_cast<unsigned>(geometry.width()), static_cast<unsigned>(geometry.height()), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(display_, window_);
  gc_ = XCreateGC(display_, window_, 0, nullptr);
  return true;
}

void X11Canvas::fill(int x, int y, int width, int height, unsigned long rgb) {
  // rgb is passed as the raw pixel value of the foreground.
  XSetForeground(display_, gc_, rgb);
  XFillRectangle(display_, window_, gc_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

void X11Canvas::sync() { XSync(display_, False); }

}  // namespace glidex::test
