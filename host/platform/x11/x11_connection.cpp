#include "host/platform/x11/x11_connection.h"

#include <X11/Xlib.h>

namespace host::platform {

std::shared_ptr<X11Connection> X11Connection::open(const QString& displayName) {
  const QByteArray name = displayName.toLocal8Bit();
  Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
  if (!display) return nullptr;
  return std::shared_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::~X11Connection() { XCloseDisplay(display_); }

unsigned long X11Connection::rootWindow() const { return DefaultRootWindow(display_); }

}  // namespace host::platform
