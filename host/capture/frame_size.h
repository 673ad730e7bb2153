#pragma once

#include <cstdint>

namespace host::capture {

// Pixel size of a frame as sent to a phone.
struct FrameSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// Frames are between 320 and 1920 pixels wide, as the phone asked within that.
inline constexpr std::int64_t kMinFrameWidth = 320;
inline constexpr std::int64_t kMaxFrameWidth = 1920;

// The frame size for a display picture of width × height pixels and the phone's
// maximum width: scaled down to the clamped width, keeping the aspect ratio
// (height rounded half away from zero, at least 1), never scaled up.
FrameSize scaledFrameSize(int width, int height, std::int64_t maxWidth);

// The JPEG quality (libjpeg's 1..100 scale) for the phone's requested quality:
// clamped to 20..95.
int jpegQuality(std::int64_t requested);

}  // namespace host::capture
