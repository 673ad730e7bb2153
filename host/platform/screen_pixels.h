#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/platform/geometry.h"

namespace host::platform {

// One display's picture at its full pixel size, as rows of 4-byte pixels stored
// blue, green, red and one ignored byte (BGRX). Rows start `stride` bytes apart;
// the slack after width × 4 bytes of a row holds nothing of the picture.
struct DisplayPixels {
  static constexpr int kBytesPerPixel = 4;

  const std::uint8_t* rows = nullptr;  // first byte of the top row
  int width = 0;                       // pixels per row
  int height = 0;                      // number of rows
  std::ptrdiff_t stride = 0;           // bytes from one row to the next, at least width × 4
  // The part of the picture (its pixels, top-left origin) that may differ from
  // what the previous capture of this display returned: empty when nothing was
  // drawn; none when it is not known, and then all of it may differ.
  std::optional<Rect> changedArea;

  const std::uint8_t* row(int y) const { return rows + static_cast<std::ptrdiff_t>(y) * stride; }
};

// The window system's screen pixels, one display at a time. Called on the host
// thread only. Scaling, change detection and encoding are the caller's.
class ScreenPixels {
 public:
  virtual ~ScreenPixels() = default;

  // The display's current picture; none when it cannot be taken (no such
  // display, the system refused, an empty picture). The rows belong to this
  // object and stay readable, unchanged, until its next capture or its end.
  virtual std::optional<DisplayPixels> captureDisplay(std::uint32_t displayNumber) = 0;

  // A number that stays the same for as long as the display's picture (its
  // pixels and its size) stays the same, and changes whenever it may have
  // changed. Read it before a capture: two equal readings mean nothing was
  // drawn on the display in between. None when the window system cannot tell;
  // then every frame must be captured.
  virtual std::optional<std::uint64_t> pictureGeneration(std::uint32_t /*displayNumber*/) { return std::nullopt; }
};

}  // namespace host::platform
