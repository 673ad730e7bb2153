#pragma once

#include <QString>
#include <memory>

struct _XDisplay;

namespace host::platform {

// One connection to an X server, closed when the last holder lets go. Each
// concern of the X11 desktop opens its own, so one never reads another's events.
class X11Connection {
 public:
  // Opens the display named (empty: $DISPLAY); null when it cannot be reached.
  static std::shared_ptr<X11Connection> open(const QString& displayName = {});
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  _XDisplay* display() const { return display_; }
  // Counts the protocol errors the server reported on any connection. Xlib's
  // own handler would end the process; ours only counts, and callers that care
  // compare the count around a request.
  static unsigned long errorCount();
  unsigned long rootWindow() const;

 private:
  explicit X11Connection(_XDisplay* display) : display_(display) {}
  _XDisplay* display_;
};

}  // namespace host::platform
