#pragma once

#include <cstdint>
#include <optional>

#include "host/platform/geometry.h"

namespace host::platform {

// A colour as calibrated red, green, blue and alpha, each 0 to 1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

// How an overlay window looks, fixed when it is made.
struct OverlayWindowStyle {
  Rect contentRect;
  std::uint64_t styleMask = 0;
  int backing = 2;
  bool opaque = false;
  bool hasShadow = false;
  bool ignoresMouseEvents = true;
  double alpha = 1;
  // Above every ordinary window, as high as the shielding level.
  bool shieldingLevel = true;
  std::uint64_t collectionBehavior = 0;
  // The content's layer: a rounded rectangle with a glow; none draws nothing.
  struct Layer {
    Color background;
    double cornerRadius = 0;
    Color shadowColor;
    double shadowOpacity = 0;
    double shadowRadius = 0;
    Point shadowOffset;
  };
  std::optional<Layer> layer;
};

// A borderless window above everything else (the laser dot). Frames are in
// window-system coordinates.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  virtual Rect frame() const = 0;
  virtual void setFrameOrigin(Point origin) = 0;
  virtual void orderFrontRegardless() = 0;
  virtual void orderOut() = 0;
};

}  // namespace host::platform
