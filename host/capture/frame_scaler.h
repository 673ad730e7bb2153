#pragma once

#include <cstddef>
#include <optional>

#include "host/platform/screen_pixels.h"

namespace host::capture {

// Rows [first, end) of a frame.
struct FrameRows {
  int first = 0;
  int end = 0;
  bool empty() const { return end <= first; }
  FrameRows united(FrameRows other) const;
};

// Scales a display picture into a BGRX frame of width × height with libyuv's
// SIMD scaler, straight from the display's rows (no copy of the full picture).
// A low-quality interpolation: each output pixel blends the source pixels
// around its centre (libyuv rounds down, so a flat colour may come out up to
// 1 % darker, far below the change threshold's reach). The same size is a
// plain copy. Only the first width × 4 bytes of each output row
// are written.
class FrameScaler {
 public:
  // Scales the whole picture, or, given `sourceArea` (source pixels), only the
  // part of the frame those pixels reach: the rest of the frame must already
  // hold this picture's scale. The rows written (empty for an empty area), or
  // none when the scaler refuses the geometry.
  std::optional<FrameRows> scale(const platform::DisplayPixels& source, std::byte* target, int width, int height,
                                 std::ptrdiff_t targetStride, const std::optional<platform::Rect>& sourceArea = std::nullopt);
};

}  // namespace host::capture
