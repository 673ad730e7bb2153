#include "host/linux/x11_window_properties.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace host::linux_desktop {

unsigned long X11WindowProperties::atom(const char* name) const { return XInternAtom(display_, name, False); }

unsigned long X11WindowProperties::rootWindow() const { return DefaultRootWindow(display_); }

std::vector<unsigned long> X11WindowProperties::longs(unsigned long window, const char* property,
                                                      unsigned long type) const {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // Long enough for every client list a desktop has (in 32-bit units).
  constexpr long kMaxLength = 1 << 16;
  const int status = XGetWindowProperty(display_, window, atom(property), 0, kMaxLength, False, type, &actualType,
                                        &actualFormat, &count, &remaining, &data);
  std::vector<unsigned long> values;
  if (status == Success && data && actualType == type && actualFormat == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

std::vector<unsigned long> X11WindowProperties::windows(unsigned long window, const char* property) const {
  return longs(window, property, XA_WINDOW);
}

std::vector<unsigned long> X11WindowProperties::atoms(unsigned long window, const char* property) const {
  return longs(window, property, XA_ATOM);
}

std::optional<unsigned long> X11WindowProperties::cardinal(unsigned long window, const char* property) const {
  const auto values = longs(window, property, XA_CARDINAL);
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::vector<QString> X11WindowProperties::windowClass(unsigned long window) const {
  XClassHint hint{};
  if (!XGetClassHint(display_, window, &hint)) return {};
  std::vector<QString> names{QString::fromLocal8Bit(hint.res_name ? hint.res_name : ""),
                             QString::fromLocal8Bit(hint.res_class ? hint.res_class : "")};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return names;
}

std::optional<unsigned long> X11WindowProperties::supportingWindowManager() const {
  // The root names a child window that names itself: a stale property left by
  // a window manager that has gone does not count.
  const auto named = windows(rootWindow(), "_NET_SUPPORTING_WM_CHECK");
  if (named.empty() || named.front() == None) return std::nullopt;
  const auto confirmed = windows(named.front(), "_NET_SUPPORTING_WM_CHECK");
  if (confirmed.empty() || confirmed.front() != named.front()) return std::nullopt;
  return named.front();
}

std::optional<unsigned long> X11WindowProperties::activeWindow() const {
  const auto active = windows(rootWindow(), "_NET_ACTIVE_WINDOW");
  if (active.empty() || active.front() == None) return std::nullopt;
  return active.front();
}

}  // namespace host::linux_desktop
