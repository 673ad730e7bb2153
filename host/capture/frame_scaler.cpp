#include "host/capture/frame_scaler.h"

#include <cstdint>
#include <cstring>

namespace host::capture {

namespace {

// The source index under the centre of output cell `i` of `count` over `sourceCount`.
int sourceIndex(int i, int count, int sourceCount) {
  return static_cast<int>((2 * static_cast<std::int64_t>(i) + 1) * sourceCount / (2 * static_cast<std::int64_t>(count)));
}

}  // namespace

void FrameScaler::scale(const platform::DisplayPixels& source, std::byte* target, int width, int height,
                        std::ptrdiff_t targetStride) {
  constexpr int kPixel = platform::DisplayPixels::kBytesPerPixel;
  if (width == source.width && height == source.height) {
    for (int y = 0; y < height; ++y)
      std::memcpy(target + y * targetStride, source.row(y), static_cast<std::size_t>(width) * kPixel);
    return;
  }
  if (tableSourceWidth_ != source.width || sourceColumns_.size() != static_cast<std::size_t>(width)) {
    sourceColumns_.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) sourceColumns_[x] = static_cast<std::ptrdiff_t>(sourceIndex(x, width, source.width)) * kPixel;
    tableSourceWidth_ = source.width;
  }
  const std::ptrdiff_t* columns = sourceColumns_.data();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* from = source.row(sourceIndex(y, height, source.height));
    std::byte* to = target + y * targetStride;
    for (int x = 0; x < width; ++x) std::memcpy(to + x * kPixel, from + columns[x], kPixel);
  }
}

}  // namespace host::capture
