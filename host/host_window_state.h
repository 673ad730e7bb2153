#pragma once

#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/capture/frame_buffer.h"
#include "host/platform/overlay_window.h"

namespace host {

// State the main window keeps from one channel call to the next, grouped by the
// area that reads and writes it. Touched only on the host thread.

struct PointerState {
  double fractionalX = 0;
  double fractionalY = 0;
  // The button of the last mouseDown; moves are drags while it is set.
  std::optional<QString> heldMouseButton;
  double lastClickTime = 0;  // seconds of system uptime
  QString lastClickButton;
  std::int64_t clickCount = 0;
};

struct KeyboardState {
  std::uint64_t activeModifiers = 0;  // event-flag mask held by keyDown
};

struct LaserState {
  std::unique_ptr<platform::OverlayWindow> laserWindow;
  std::unique_ptr<QTimer> laserTimer;
};

// Pixels of the last frame sent as a JPEG, kept for change detection.
struct FrameReference {
  capture::AlignedBytes prevFrame;
  std::size_t prevFrameCapacity = 0;  // bytes allocated, at least prevFrameBytes
  std::int64_t prevFrameBytes = 0;    // stride × height
  std::int64_t prevFrameStride = 0;
  std::int64_t prevFrameHeight = 0;
  std::int64_t prevFrameWidth = 0;
};

}  // namespace host
