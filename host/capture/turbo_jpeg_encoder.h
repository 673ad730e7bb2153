#pragma once

#include <memory>

#include "host/capture/frame_encoder.h"

namespace host::capture {

// JPEG encoding with libjpeg-turbo straight from the BGRX rows: one compressor
// handle for the encoder's life and one output buffer, grown only when a
// larger frame needs it. 4:2:0 chroma, libjpeg-turbo's default DCT.
class TurboJpegEncoder final : public FrameEncoder {
 public:
  TurboJpegEncoder();
  ~TurboJpegEncoder() override;
  TurboJpegEncoder(const TurboJpegEncoder&) = delete;
  TurboJpegEncoder& operator=(const TurboJpegEncoder&) = delete;

  std::optional<std::span<const std::uint8_t>> encode(const std::byte* pixels, int width, int height,
                                                      std::ptrdiff_t stride, int quality) override;

 private:
  struct HandleFree {
    void operator()(void* handle) const;
  };
  struct BufferFree {
    void operator()(unsigned char* buffer) const;
  };
  std::unique_ptr<void, HandleFree> handle_;
  std::unique_ptr<unsigned char, BufferFree> buffer_;
  unsigned long capacity_ = 0;
};

}  // namespace host::capture
