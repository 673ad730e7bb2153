#pragma once

#include <QString>
#include <optional>
#include <vector>

struct _XDisplay;

namespace host::linux_desktop {

// Reads the window-manager properties (EWMH and ICCCM) of windows on one X
// connection. Every read answers empty when the property is missing, has
// another type or the window is gone.
class X11WindowProperties {
 public:
  explicit X11WindowProperties(_XDisplay* display) : display_(display) {}

  unsigned long atom(const char* name) const;
  // A 32-bit property of the given type as Xlib hands it over (one long per item).
  std::vector<unsigned long> longs(unsigned long window, const char* property, unsigned long type) const;
  std::vector<unsigned long> windows(unsigned long window, const char* property) const;
  std::vector<unsigned long> atoms(unsigned long window, const char* property) const;
  std::optional<unsigned long> cardinal(unsigned long window, const char* property) const;
  // WM_CLASS: the instance name, then the class name; empty when absent.
  std::vector<QString> windowClass(unsigned long window) const;

  unsigned long rootWindow() const;
  // The window an EWMH window manager names as its own, when one runs.
  std::optional<unsigned long> supportingWindowManager() const;
  // _NET_ACTIVE_WINDOW; none when no window is active.
  std::optional<unsigned long> activeWindow() const;

 private:
  _XDisplay* display_;
};

}  // namespace host::linux_desktop
