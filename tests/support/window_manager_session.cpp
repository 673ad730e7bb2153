/*
 * Builds a private X session for window-manager tests. startWithoutWindowManager starts Xvfb at
 * twice the monitor width, splits the screen into two xrandr monitors and opens a display
 * connection. startWindowManager then launches the window manager on that display and waits for
 * its EWMH announcement. The connection display_ is shared by pixelAt, warpPointer and
 * windowManagerAnnounced, so each needs a successful start first. Teardown stops the window
 * manager before closing the connection.
 */
#include "tests/support/window_manager_session.h"

#include <QStandardPaths>

#include "tests/support/child_process.h"
#include "tests/support/phone_client.h"

// Xlib last: its macros (Bool, Status) clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace glidex::test {

WindowManagerSession::WindowManagerSession() = default;

WindowManagerSession::~WindowManagerSession() {
  // The window manager is stopped first, while the server it talks to is still there.
  stopWindowManager();
  if (display_) XCloseDisplay(display_);
}

bool WindowManagerSession::available() { return missingReason().isEmpty(); }

// The checks run in order, and the first missing tool is the reason reported.
QString WindowManagerSession::missingReason() {
  if (!XvfbServer::isInstalled()) return QStringLiteral("Xvfb is not installed");
  if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
    return QStringLiteral("openbox is not installed");
  if (QStandardPaths::findExecutable(QStringLiteral("xrandr")).isEmpty())
    return QStringLiteral("xrandr is not installed");
  return {};
}

bool WindowManagerSession::startWithoutWindowManager() {
  if (!xvfb_.start(2 * kMonitorWidth, kHeight)) return false;
  const auto setMonitor = [&](const char* name, int x, const QString& outputs) {
    // For the right monitor this traces to "1024/270x768/203+1024+0", placing it directly beside
    // the left one, which starts at x 0.
    const QString geometry = QStringLiteral("%1/270x%2/203+%3+0").arg(kMonitorWidth).arg(kHeight).arg(x);
    return xvfb_.run(QStringLiteral("xrandr"),
                     {QStringLiteral("--setmonitor"), QString::fromLatin1(name), geometry, outputs});
  };
  // Only the left monitor is given the screen output; the right one is defined with none.
  if (!setMonitor("left", 0, QStringLiteral("screen")) || !setMonitor("right", kMonitorWidth, QStringLiteral("none"))) {
    return false;
  }
  display_ = XOpenDisplay(displayName().toLocal8Bit().constData());
  return display_ != nullptr;
}

bool WindowManagerSession::startWindowManager() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), displayName());
  windowManager_.setProcessEnvironment(env);
  windowManager_.setStandardOutputFile(QProcess::nullDevice());
  windowManager_.setStandardErrorFile(QProcess::nullDevice());
  // Session management is turned off so the window manager starts without looking for a session
  // manager.
  windowManager_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
  if (!windowManager_.waitForStarted(5000)) return false;
  // Starting the process is not enough: tests need the window manager to have claimed the screen,
  // which it shows through the root window's check property.
  return waitUntil([&] { return windowManagerAnnounced(); }, std::chrono::seconds(20));
}

void WindowManagerSession::stopWindowManager() { stopChildProcess(windowManager_); }

bool WindowManagerSession::windowManagerAnnounced() const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
  // Asks for at most one item of type WINDOW and counts the check as found only when exactly one
  // comes back.
  const bool found = XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &remaining, &data) == Success &&
                     count == 1;
  if (data) XFree(data);
  return found;
}

QColor WindowManagerSession::pixelAt(int x, int y) const {
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return {};
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XColor color{};
  color.pixel = pixel;
  XQueryColor(display_, DefaultColormap(display_, DefaultScreen(display_)), &color);
  XDestroyImage(image);
  // X colours have 16-bit channels; the shift keeps the top byte, so 0xffff becomes 255. A failed
  // grab returns an invalid QColor instead.
  return QColor(color.red >> 8, color.green >> 8, color.blue >> 8);
}

void WindowManagerSession::warpPointer(int x, int y) const {
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
  // Syncs so the pointer has moved on the server before the caller looks at anything.
  XSync(display_, False);
}

}  // namespace glidex::test
