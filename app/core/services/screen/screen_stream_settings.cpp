/*
 * Holds the three stream values and clamps every input into its range, both when built and when a
 * phone changes them, and derives the frame interval from the rate.
 */
#include "app/core/services/screen/screen_stream_settings.h"

#include <algorithm>

namespace glidex {
namespace {

// The clamp runs in 64 bits before the cast, so a requested value beyond the range of int is first
// pulled to the nearest bound and cannot wrap. For example, 5000000000 as a width becomes
// kMaxWidth.
int clampTo(std::int64_t value, int low, int high) {
  return static_cast<int>(std::clamp<std::int64_t>(value, low, high));
}

}  // namespace

ScreenStreamSettings::ScreenStreamSettings(std::optional<std::int64_t> maxWidth, std::optional<std::int64_t> fps,
                                           std::optional<std::int64_t> quality)
    : maxWidth_(clampTo(maxWidth.value_or(kDefaultWidth), kMinWidth, kMaxWidth)),
      fps_(clampTo(fps.value_or(kDefaultFps), kMinFps, kMaxFps)),
      quality_(clampTo(quality.value_or(kDefaultQuality), kMinQuality, kMaxQuality)) {}

bool ScreenStreamSettings::apply(std::optional<std::int64_t> fps, std::optional<std::int64_t> maxWidth,
                                 std::optional<std::int64_t> quality) {
  if (fps) fps_ = clampTo(*fps, kMinFps, kMaxFps);
  if (quality) quality_ = clampTo(*quality, kMinQuality, kMaxQuality);
  if (!maxWidth) return false;
  const int width = clampTo(*maxWidth, kMinWidth, kMaxWidth);
  // A width that clamps to the stored one counts as no change. For example, asking for 5000 while
  // 1920 is stored returns false.
  if (width == maxWidth_) return false;
  maxWidth_ = width;
  return true;
}

// For 16 fps the interval is (2000 + 16) / 32 = 63 ms, because 1000 / 16 is 62.5 and the half
// rounds up.
std::chrono::milliseconds ScreenStreamSettings::frameInterval() const {
  // Integer form of round-half-up for 1000 / fps.
  return std::chrono::milliseconds((2000 + fps_) / (2 * fps_));
}

}  // namespace glidex
