#pragma once

#include <QString>
#include <optional>
#include <utility>

struct _XDisplay;

namespace glidex::test {

// A top-level window of the test's own on an X server, with a class name and
// the test's process id, as an application would open one. Closed with the object.
class ManagedTestWindow {
 public:
  ManagedTestWindow() = default;
  ~ManagedTestWindow();
  ManagedTestWindow(const ManagedTestWindow&) = delete;
  ManagedTestWindow& operator=(const ManagedTestWindow&) = delete;

  // Opens and maps a window of that size at (x, y); true once the window
  // manager lists it and has made it the active window.
  bool open(const QString& display, const QString& className, int x, int y, int width, int height);
  unsigned long id() const { return window_; }

  // Asks the window manager to put it in full screen (or take it out).
  void requestFullScreen(bool on) const;
  bool isFullScreen() const;
  // The top-left corner of its frame (title bar and borders included) in root coordinates.
  std::optional<std::pair<int, int>> frameTopLeft() const;
  bool isActive() const;

 private:
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace glidex::test
