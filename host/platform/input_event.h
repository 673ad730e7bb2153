#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "host/platform/geometry.h"

namespace host::platform {

// Event type numbers of the window system's event stream.
enum class EventType : int {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  RightMouseUp = 4,
  MouseMoved = 5,
  LeftMouseDragged = 6,
  RightMouseDragged = 7,
  KeyDown = 10,
  KeyUp = 11,
  SystemDefined = 14,
  ScrollWheel = 22,
  OtherMouseDown = 25,
  OtherMouseUp = 26,
  OtherMouseDragged = 27,
};

enum class ScrollUnit : int { Pixel = 0, Line = 1 };

// One synthesized input event with every field the host may set.
struct InputEvent {
  EventType type = EventType::MouseMoved;
  // Created with an event source of the combined session state (else none).
  bool hasSource = false;

  // Mouse events: position in global top-left points, button number, click state.
  Point location;
  int mouseButton = 0;
  std::optional<std::int64_t> clickState;

  // Keyboard events: virtual key code, the flags set on the event (none: left
  // as created), and the Unicode string that replaces the key's own text.
  std::uint16_t keyCode = 0;
  std::optional<std::uint64_t> flags;
  std::optional<QString> unicodeString;

  // System-defined events (media keys): subtype and the two data words.
  int subtype = 0;
  std::int64_t data1 = 0;
  std::int64_t data2 = 0;

  // Scroll-wheel events.
  ScrollUnit scrollUnit = ScrollUnit::Pixel;
  int wheelCount = 0;
  std::int32_t wheel1 = 0;
  std::int32_t wheel2 = 0;
  std::int32_t wheel3 = 0;

  bool isMouseEvent() const {
    switch (type) {
      case EventType::KeyDown:
      case EventType::KeyUp:
      case EventType::ScrollWheel:
      case EventType::SystemDefined:
        return false;
      default:
        return true;
    }
  }
};

}  // namespace host::platform
