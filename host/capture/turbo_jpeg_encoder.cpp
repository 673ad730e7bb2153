#include "host/capture/turbo_jpeg_encoder.h"

#include <turbojpeg.h>

#include <limits>

namespace host::capture {

void TurboJpegEncoder::HandleFree::operator()(void* handle) const { tjDestroy(handle); }

void TurboJpegEncoder::BufferFree::operator()(unsigned char* buffer) const { tjFree(buffer); }

TurboJpegEncoder::TurboJpegEncoder() : handle_(tjInitCompress()) {}

TurboJpegEncoder::~TurboJpegEncoder() = default;

std::optional<std::span<const std::uint8_t>> TurboJpegEncoder::encode(const std::byte* pixels, int width, int height,
                                                                      std::ptrdiff_t stride, int quality) {
  if (!handle_ || width < 1 || height < 1 || stride < static_cast<std::ptrdiff_t>(width) * 4 ||
      stride > std::numeric_limits<int>::max())
    return std::nullopt;
  // The worst case for this size, so the library never reallocates behind our back.
  const unsigned long needed = tjBufSize(width, height, TJSAMP_420);
  if (needed == static_cast<unsigned long>(-1) || needed > static_cast<unsigned long>(std::numeric_limits<int>::max()))
    return std::nullopt;
  if (needed > capacity_) {
    buffer_.reset(tjAlloc(static_cast<int>(needed)));
    capacity_ = buffer_ ? needed : 0;
    if (!buffer_) return std::nullopt;
  }
  unsigned char* out = buffer_.get();
  unsigned long size = capacity_;
  const int failed = tjCompress2(handle_.get(), reinterpret_cast<const unsigned char*>(pixels), width,
                                 static_cast<int>(stride), height, TJPF_BGRX, &out, &size, TJSAMP_420, quality,
                                 TJFLAG_NOREALLOC);
  if (failed != 0 || size == 0) return std::nullopt;
  return std::span<const std::uint8_t>(out, size);
}

}  // namespace host::capture
