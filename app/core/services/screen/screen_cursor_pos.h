#pragma once

#include <optional>

#include "engine/channels/value.h"

namespace glidex {

// The cursor on the streamed display, as fractions (0..1) of its width and
// height from the top-left corner.
struct ScreenCursorPos {
  double x = 0;
  double y = 0;

  // None unless the reply says the cursor is on the display and holds two
  // numbers; throws std::runtime_error for a coordinate of another type.
  static std::optional<ScreenCursorPos> fromChannel(const engine::Value& reply);
};

}  // namespace glidex
