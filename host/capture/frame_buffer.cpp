#include "host/capture/frame_buffer.h"

#include <new>

namespace host::capture {

AlignedBytes allocateAligned(std::size_t size) {
  return AlignedBytes(static_cast<std::byte*>(::operator new[](size, std::align_val_t{64}, std::nothrow)));
}

std::ptrdiff_t frameStride(int width) {
  constexpr std::ptrdiff_t kLine = 64;
  return (static_cast<std::ptrdiff_t>(width) * 4 + kLine - 1) / kLine * kLine;
}

}  // namespace host::capture
