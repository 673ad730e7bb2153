/*
 * Opens Xlib display connections shared through shared_ptr, closing each when destroyed. One error
 * handler for the whole process counts protocol errors in an atomic and returns instead of ending
 * the process.
 */
#include "host/platform/x11/x11_connection.h"

#include <X11/Xlib.h>

#include <atomic>

namespace host::platform {
namespace {

std::atomic<unsigned long> errors{0};

int countError(Display*, XErrorEvent*) {
  errors.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

}  // namespace

unsigned long X11Connection::errorCount() { return errors.load(std::memory_order_relaxed); }

std::shared_ptr<X11Connection> X11Connection::open(const QString& displayName) {
  // Installed before opening, so errors on this connection are counted too; each open installs the
  // same handler again.
  XSetErrorHandler(&countError);
  const QByteArray name = displayName.toLocal8Bit();
  Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
  if (!display) return nullptr;
  return std::shared_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::~X11Connection() { XCloseDisplay(display_); }

unsigned long X11Connection::rootWindow() const { return DefaultRootWindow(display_); }

}  // namespace host::platform
