#pragma once

#include <QColor>
#include <QProcess>
#include <QString>
#include <memory>

#include "tests/support/xvfb_server.h"

struct _XDisplay;

namespace glidex::test {

// A private X server with two monitors side by side (the left one primary)
// and a real EWMH window manager (openbox) running on it, for tests of what a
// window manager decides. Both end with the object.
//
//   if (!WindowManagerSession::available()) GTEST_SKIP() << WindowManagerSession::missingReason();
//   WindowManagerSession session;
//   ASSERT_TRUE(session.start());
class WindowManagerSession {
 public:
  static constexpr int kMonitorWidth = 1024;
  static constexpr int kHeight = 768;

  WindowManagerSession();
  ~WindowManagerSession();
  WindowManagerSession(const WindowManagerSession&) = delete;
  WindowManagerSession& operator=(const WindowManagerSession&) = delete;

  static bool available();
  static QString missingReason();

  // Starts the server, defines the monitors, starts the window manager and
  // waits until it has announced itself.
  bool start() { return startWithoutWindowManager() && startWindowManager(); }
  // The server and its monitors only, for a window manager that comes later.
  bool startWithoutWindowManager();
  // Starts the window manager and waits until it has announced itself.
  bool startWindowManager();
  QString displayName() const { return xvfb_.displayName(); }
  XvfbServer& server() { return xvfb_; }
  void stopWindowManager();

  // The colour of one pixel of the screen, as it is now (root coordinates).
  QColor pixelAt(int x, int y) const;
  // Moves the pointer there (root coordinates).
  void warpPointer(int x, int y) const;
  // True while an EWMH window manager has announced itself on the root window.
  bool windowManagerAnnounced() const;

 private:
  XvfbServer xvfb_;
  QProcess windowManager_;
  _XDisplay* display_ = nullptr;
};

}  // namespace glidex::test
