#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace host::capture {

// Pixel memory of a frame, aligned to 64 bytes so rows start on cache lines.
struct AlignedFree {
  void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t{64}); }
};
using AlignedBytes = std::unique_ptr<std::byte[], AlignedFree>;

// A buffer of `size` bytes, or null when the memory cannot be had.
AlignedBytes allocateAligned(std::size_t size);

// Bytes per row for a BGRX frame of `width` pixels: width × 4 rounded up to
// whole 64-byte lines, so the bytes after width × 4 are row slack.
std::ptrdiff_t frameStride(int width);

}  // namespace host::capture
