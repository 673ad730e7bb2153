#pragma once

#include <memory>

#include "host/platform/cursor_control.h"

namespace host::platform {

class X11Connection;
class X11Displays;

// The X pointer: read with XQueryPointer, warped with XWarpPointer, hidden and
// shown with XFixes. Coordinates are converted through the primary monitor.
class X11Cursor final : public CursorControl {
 public:
  X11Cursor(std::shared_ptr<X11Connection> connection, const X11Displays& displays);

  Point mouseLocation() const override;
  std::optional<Point> currentEventLocation() const override;
  void warp(Point globalTopLeft) override;
  void hide() override;
  void show() override;

 private:
  std::optional<Point> rootPosition() const;

  std::shared_ptr<X11Connection> connection_;
  const X11Displays& displays_;
  bool hasXFixes_ = false;
  // XFixes counts hides per client: keep ours to one.
  bool hidden_ = false;
};

}  // namespace host::platform
