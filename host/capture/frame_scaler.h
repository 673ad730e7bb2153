#pragma once

#include <cstddef>
#include <vector>

#include "host/platform/screen_pixels.h"

namespace host::capture {

// Scales a display picture into a BGRX frame of width × height with
// nearest-neighbour sampling (each output pixel takes the source pixel under
// its centre). Only the first width × 4 bytes of each output row are written.
// Keeps its column table between calls of the same geometry.
class FrameScaler {
 public:
  void scale(const platform::DisplayPixels& source, std::byte* target, int width, int height,
             std::ptrdiff_t targetStride);

 private:
  std::vector<std::ptrdiff_t> sourceColumns_;  // byte offset in a source row, per output column
  int tableSourceWidth_ = 0;
};

}  // namespace host::capture
