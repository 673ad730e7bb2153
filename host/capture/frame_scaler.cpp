#include "host/capture/frame_scaler.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

namespace host::capture {
namespace {

// The output pixels [first, end) that source pixels [from, to) of `sourceCount`
// reach when scaled to `count`, widened by two output pixels on each side for
// the filter's reach.
std::pair<int, int> reach(double from, double to, int sourceCount, int count) {
  constexpr int kFilterMargin = 2;
  const double scale = static_cast<double>(count) / sourceCount;
  const int first = static_cast<int>(std::floor(from * scale)) - kFilterMargin;
  const int end = static_cast<int>(std::ceil(to * scale)) + kFilterMargin;
  return {std::clamp(first, 0, count), std::clamp(end, 0, count)};
}

}  // namespace

FrameRows FrameRows::united(FrameRows other) const {
  if (other.empty()) return *this;
  if (empty()) return other;
  return {std::min(first, other.first), std::max(end, other.end)};
}

std::optional<FrameRows> FrameScaler::scale(const platform::DisplayPixels& source, std::byte* target, int width,
                                            int height, std::ptrdiff_t targetStride,
                                            const std::optional<platform::Rect>& sourceArea) {
  constexpr int kPixel = platform::DisplayPixels::kBytesPerPixel;
  int left = 0;
  int top = 0;
  int right = width;
  int bottom = height;
  if (sourceArea) {
    if (sourceArea->isEmpty()) return FrameRows{};
    std::tie(left, right) = reach(sourceArea->minX(), sourceArea->maxX(), source.width, width);
    std::tie(top, bottom) = reach(sourceArea->minY(), sourceArea->maxY(), source.height, height);
    if (right <= left || bottom <= top) return FrameRows{};
  }
  if (width == source.width && height == source.height) {
    for (int y = top; y < bottom; ++y) {
      std::memcpy(target + y * targetStride + left * kPixel, source.row(y) + left * kPixel,
                  static_cast<std::size_t>(right - left) * kPixel);
    }
    return FrameRows{top, bottom};
  }
  constexpr auto kMostStride = static_cast<std::ptrdiff_t>(std::numeric_limits<int>::max());
  if (source.stride > kMostStride || targetStride > kMostStride) return std::nullopt;
  // libyuv's ARGB is the same byte order as BGRX: blue, green, red, then the
  // fourth byte, which is carried through the filter like the others. Clipped,
  // it writes exactly the pixels a whole scale would write there.
  if (libyuv::ARGBScaleClip(source.rows, static_cast<int>(source.stride), source.width, source.height,
                            reinterpret_cast<std::uint8_t*>(target), static_cast<int>(targetStride), width, height,
                            left, top, right - left, bottom - top, libyuv::kFilterBilinear) != 0)
    return std::nullopt;
  return FrameRows{top, bottom};
}

}  // namespace host::capture
