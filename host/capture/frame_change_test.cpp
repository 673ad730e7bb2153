#include "host/capture/frame_change_test.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace host::capture {
namespace {

bool bytesDiffer(const std::byte* a, const std::byte* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])) >= kChangeThreshold) return true;
  }
  return false;
}

}  // namespace

bool framesDiffer(const std::byte* frame, const std::byte* reference, int width, int height, std::ptrdiff_t stride) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  const std::size_t words = rowBytes / 8;
  for (int y = 0; y < height; ++y) {
    const std::byte* a = frame + y * stride;
    const std::byte* b = reference + y * stride;
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t wa;
      std::uint64_t wb;
      std::memcpy(&wa, a + w * 8, 8);
      std::memcpy(&wb, b + w * 8, 8);
      if (wa != wb && bytesDiffer(a + w * 8, b + w * 8, 8)) return true;
    }
    if (bytesDiffer(a + words * 8, b + words * 8, rowBytes - words * 8)) return true;
  }
  return false;
}

}  // namespace host::capture
