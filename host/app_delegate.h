#pragma once

#include <QGuiApplication>

namespace host {

// The application's delegate: the process keeps running when its last window
// closes (the library lives in the tray; its Quit ends the process).
class AppDelegate {
 public:
  static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
  static bool applicationSupportsSecureRestorableState() { return true; }

  static void attach(QGuiApplication& application) {
    application.setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
  }
};

}  // namespace host
