#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace host::capture {

// Turns a BGRX frame into JPEG bytes.
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;

  // The JPEG of width × height pixels whose rows start `stride` bytes apart, at
  // a quality of 1..100; none when encoding fails or gives nothing. The bytes
  // belong to the encoder and stay valid until its next call.
  virtual std::optional<std::span<const std::uint8_t>> encode(const std::byte* pixels, int width, int height,
                                                              std::ptrdiff_t stride, int quality) = 0;
};

}  // namespace host::capture
