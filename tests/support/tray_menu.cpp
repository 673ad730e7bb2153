/*
 * Drives the program's tray menu on an X display through XTest. chooseQuitFromTrayMenu opens its
 * own connection and searches the window tree for a small, non-top-level window of the program
 * (the icon), then clicks its centre. It then searches for a large, viewable, override-redirect
 * window (the menu) and clicks near its bottom edge. Each search rescans the whole tree every 50
 * ms for up to 15 s. Each click moves the pointer, then presses and releases button 1, with a sync
 * and a 50 ms pause between steps.
 */
#include "tests/support/tray_menu.h"

#include <QDeadlineTimer>
#include <QPoint>
#include <QRect>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

// Xlib last: its macros (Status, None, Bool...) clash with Qt and GoogleTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace glidex::test {
namespace {

// Deleter that lets unique_ptr close the display on every return path.
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// A window of the program, in root coordinates.
struct FoundWindow {
  QRect rect;
  bool overrideRedirect;
  bool viewable;
  bool topLevel;  // a child of the root window (an embedded icon is not)
};

// Matches the fixed name string against either the class or the instance part of WM_CLASS. A
// window without that hint is not counted as the program's. Both strings come from Xlib and are
// freed here.
bool ownedByProgram(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return false;
  const bool ours = (hint.res_class && QString::fromLatin1(hint.res_class).contains(QStringLiteral("VantorHost"))) ||
                    (hint.res_name && QString::fromLatin1(hint.res_name).contains(QStringLiteral("VantorHost")));
  if (hint.res_class) XFree(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  return ours;
}

void collect(Display* display, Window window, bool topLevel, const std::function<bool(const FoundWindow&)>& wanted,
             std::optional<FoundWindow>& found) {
  // Stops descending once a match is stored, so the first hit in depth-first order wins.
  if (found) return;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) && ownedByProgram(display, window)) {
    int x = 0, y = 0;
    Window child = 0;
    // The window attributes give a position relative to the parent, so the window's origin is
    // translated into root coordinates.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    const FoundWindow candidate{QRect(x, y, attributes.width, attributes.height), attributes.override_redirect != 0,
                                attributes.map_state == IsViewable, topLevel};
    if (wanted(candidate)) {
      found = candidate;
      return;
    }
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  // Only direct children of the root are marked top-level. Deeper windows, such as an icon
  // embedded in a tray, are not.
  const bool childrenTopLevel = window == DefaultRootWindow(display);
  for (unsigned int i = 0; i < count && !found; ++i) collect(display, children[i], childrenTopLevel, wanted, found);
  if (children) XFree(children);
}

std::optional<FoundWindow> waitForWindow(Display* display, const std::function<bool(const FoundWindow&)>& wanted) {
  QDeadlineTimer deadline(15000);
  while (!deadline.hasExpired()) {
    std::optional<FoundWindow> found;
    collect(display, DefaultRootWindow(display), false, wanted, found);
    if (found) return found;
    QThread::msleep(50);
  }
  return std::nullopt;
}

void pressAt(Display* display, QPoint point) {
  XTestFakeMotionEvent(display, -1, point.x(), point.y(), CurrentTime);
  XSync(display, False);
  QThread::msleep(50);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  QThread::msleep(50);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

}  // namespace

::testing::AssertionResult chooseQuitFromTrayMenu(const QString& displayName) {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(displayName.toLatin1().constData()));
  if (!display) return ::testing::AssertionFailure() << "cannot open " << displayName.toStdString();
  const auto icon = waitForWindow(display.get(), [](const FoundWindow& w) {
    // Rejects windows 1 pixel wide and anything wider or taller than 64 pixels.
    return !w.topLevel && w.rect.width() <= 64 && w.rect.height() <= 64 && w.rect.width() > 1;
  });
  if (!icon) return ::testing::AssertionFailure() << "no tray icon appeared";
  pressAt(display.get(), icon->rect.center());
  const auto menu = waitForWindow(display.get(), [](const FoundWindow& w) {
    return w.viewable && w.overrideRedirect && w.rect.height() > 60 && w.rect.width() > 60;
  });
  if (!menu) return ::testing::AssertionFailure() << "the menu did not open";
  // Ten pixels above the bottom edge lands on the last entry. For a menu at y 500 with height 200,
  // bottom() is 699, so the click falls at y 689.
  pressAt(display.get(), QPoint(menu->rect.center().x(), menu->rect.bottom() - 10));
  return ::testing::AssertionSuccess();
}

}  // namespace glidex::test
