#include "host/capture/frame_size.h"

#include <algorithm>
#include <cmath>

namespace host::capture {

FrameSize scaledFrameSize(int width, int height, std::int64_t maxWidth) {
  const std::int64_t clamped = std::clamp(maxWidth, kMinFrameWidth, kMaxFrameWidth);
  if (clamped >= width) return {width, height};
  const double scaledHeight = std::round(static_cast<double>(clamped) * height / width);
  return {static_cast<int>(clamped), std::max(1, static_cast<int>(scaledHeight))};
}

int jpegQuality(std::int64_t requested) { return static_cast<int>(std::clamp<std::int64_t>(requested, 20, 95)); }

}  // namespace host::capture
