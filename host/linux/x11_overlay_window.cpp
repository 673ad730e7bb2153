#include "host/linux/x11_overlay_window.h"

#include <algorithm>
#include <cmath>

#include "host/platform/x11/x11_connection.h"
#include "host/platform/x11/x11_displays.h"

// Xlib last: its macros (Bool, Status) clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace host::linux_desktop {
namespace {

unsigned short channel(double value) {
  return static_cast<unsigned short>(std::lround(std::clamp(value, 0.0, 1.0) * 65535));
}

unsigned long pixelFor(Display* display, const platform::Color& color) {
  XColor xcolor{};
  xcolor.red = channel(color.red);
  xcolor.green = channel(color.green);
  xcolor.blue = channel(color.blue);
  xcolor.flags = DoRed | DoGreen | DoBlue;
  if (!XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &xcolor)) {
    return BlackPixel(display, DefaultScreen(display));
  }
  return xcolor.pixel;
}

// Fills a rounded rectangle of the given corner radius into a 1-bit mask.
void fillRoundedRect(Display* display, Pixmap mask, GC gc, int width, int height, int radius) {
  radius = std::clamp(radius, 0, std::min(width, height) / 2);
  const int d = 2 * radius;
  XFillRectangle(display, mask, gc, radius, 0, width - d, height);
  XFillRectangle(display, mask, gc, 0, radius, width, height - d);
  if (radius == 0) return;
  constexpr int kFullCircle = 360 * 64;
  XFillArc(display, mask, gc, 0, 0, d, d, 0, kFullCircle);
  XFillArc(display, mask, gc, width - d, 0, d, d, 0, kFullCircle);
  XFillArc(display, mask, gc, 0, height - d, d, d, 0, kFullCircle);
  XFillArc(display, mask, gc, width - d, height - d, d, d, 0, kFullCircle);
}

}  // namespace

X11OverlayWindow::X11OverlayWindow(std::shared_ptr<platform::X11Connection> connection,
                                   const platform::X11Displays& displays, const platform::OverlayWindowStyle& style)
    : connection_(std::move(connection)), displays_(displays), frame_(style.contentRect) {
  Display* display = connection_->display();
  const int width = std::max(1, static_cast<int>(std::lround(frame_.width)));
  const int height = std::max(1, static_cast<int>(std::lround(frame_.height)));
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.border_pixel = 0;
  unsigned long mask = CWOverrideRedirect | CWBorderPixel;
  if (style.layer) {
    attributes.background_pixel = pixelFor(display, style.layer->background);
    mask |= CWBackPixel;
  }
  window_ =
      XCreateWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent, mask, &attributes);
  XStoreName(display, window_, "Glidex overlay");
  if (style.alpha < 1) {
    // Honoured by a compositing manager; without one the window is opaque.
    const unsigned long opacity = static_cast<unsigned long>(std::clamp(style.alpha, 0.0, 1.0) * 0xffffffffUL);
    XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&opacity), 1);
  }
  applyShapes(style);
  XFlush(display);
}

X11OverlayWindow::~X11OverlayWindow() {
  Display* display = connection_->display();
  XDestroyWindow(display, window_);
  XFlush(display);
}

void X11OverlayWindow::applyShapes(const platform::OverlayWindowStyle& style) {
  Display* display = connection_->display();
  int eventBase = 0;
  int errorBase = 0;
  if (!XShapeQueryExtension(display, &eventBase, &errorBase)) return;
  if (style.ignoresMouseEvents) {
    XShapeCombineRectangles(display, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  }
  if (!style.layer) {
    // Nothing to draw: the window is there but shows nothing.
    XShapeCombineRectangles(display, window_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    return;
  }
  if (style.layer->cornerRadius <= 0) return;
  const int width = std::max(1, static_cast<int>(std::lround(frame_.width)));
  const int height = std::max(1, static_cast<int>(std::lround(frame_.height)));
  const Pixmap shape = XCreatePixmap(display, window_, static_cast<unsigned>(width), static_cast<unsigned>(height), 1);
  GC gc = XCreateGC(display, shape, 0, nullptr);
  XSetForeground(display, gc, 0);
  XFillRectangle(display, shape, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSetForeground(display, gc, 1);
  fillRoundedRect(display, shape, gc, width, height, static_cast<int>(std::lround(style.layer->cornerRadius)));
  XShapeCombineMask(display, window_, ShapeBounding, 0, 0, shape, ShapeSet);
  XFreeGC(display, gc);
  XFreePixmap(display, shape);
}

void X11OverlayWindow::setFrameOrigin(platform::Point origin) {
  frame_.x = origin.x;
  frame_.y = origin.y;
  if (shown_) placeOnTop();
}

void X11OverlayWindow::orderFrontRegardless() {
  Display* display = connection_->display();
  placeOnTop();
  XMapRaised(display, window_);
  XFlush(display);
  shown_ = true;
}

void X11OverlayWindow::orderOut() {
  Display* display = connection_->display();
  XUnmapWindow(display, window_);
  XFlush(display);
  shown_ = false;
}

void X11OverlayWindow::placeOnTop() {
  // Window-system frames have their origin at the primary monitor's
  // bottom-left corner, y upwards; the root window's at its top-left, y downwards.
  const platform::Point primary = displays_.primaryOrigin();
  XWindowChanges changes{};
  changes.x = static_cast<int>(std::lround(primary.x + frame_.x));
  changes.y = static_cast<int>(std::lround(primary.y + displays_.primaryHeight() - frame_.y - frame_.height));
  // Raised on every move: a window opened since stays below the dot.
  changes.stack_mode = Above;
  Display* display = connection_->display();
  XConfigureWindow(display, window_, CWX | CWY | CWStackMode, &changes);
  XFlush(display);
}

}  // namespace host::linux_desktop
