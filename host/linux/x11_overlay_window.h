#pragma once

#include <memory>

#include "host/platform/overlay_window.h"

namespace host::platform {
class X11Connection;
class X11Displays;
}  // namespace host::platform

namespace host::linux_desktop {

// An overlay window on the X screen: override-redirect (no window manager
// frames, moves or focuses it), kept above the other windows, shaped to its
// layer's rounded rectangle so a disc is round without a compositor, and with
// an empty input shape when it ignores the mouse, so clicks reach what lies
// below. Without a compositor the alpha and the glow cannot be shown: the
// layer's colour is drawn solid (the alpha is still set for a compositor).
// Frames are in window-system coordinates, as the displays give them.
class X11OverlayWindow final : public platform::OverlayWindow {
 public:
  X11OverlayWindow(std::shared_ptr<platform::X11Connection> connection, const platform::X11Displays& displays,
                   const platform::OverlayWindowStyle& style);
  ~X11OverlayWindow() override;
  X11OverlayWindow(const X11OverlayWindow&) = delete;
  X11OverlayWindow& operator=(const X11OverlayWindow&) = delete;

  platform::Rect frame() const override { return frame_; }
  void setFrameOrigin(platform::Point origin) override;
  void orderFrontRegardless() override;
  void orderOut() override;

  unsigned long windowId() const { return window_; }

 private:
  void applyShapes(const platform::OverlayWindowStyle& style);
  // Moves the X window to the frame and raises it above every other window.
  void placeOnTop();

  std::shared_ptr<platform::X11Connection> connection_;
  const platform::X11Displays& displays_;
  platform::Rect frame_;
  unsigned long window_ = 0;
  bool shown_ = false;
};

}  // namespace host::linux_desktop
