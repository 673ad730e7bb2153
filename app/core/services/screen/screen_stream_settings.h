#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace glidex {

// The live settings of the one screen stream. Every value is kept inside its
// range: construction and apply clamp what a phone asks for.
class ScreenStreamSettings {
 public:
  static constexpr int kMinWidth = 320, kMaxWidth = 1920, kDefaultWidth = 1280;
  static constexpr int kMinFps = 1, kMaxFps = 20, kDefaultFps = 12;
  static constexpr int kMinQuality = 20, kMaxQuality = 90, kDefaultQuality = 60;

  // Absent values take the defaults; every value is then clamped to its range.
  explicit ScreenStreamSettings(std::optional<std::int64_t> maxWidth = std::nullopt,
                                std::optional<std::int64_t> fps = std::nullopt,
                                std::optional<std::int64_t> quality = std::nullopt);

  int maxWidth() const { return maxWidth_; }
  int fps() const { return fps_; }
  int quality() const { return quality_; }

  // Stores the given values, clamped. True only when the width limit was given
  // and its stored value changed (the phone then needs a new full frame).
  bool apply(std::optional<std::int64_t> fps, std::optional<std::int64_t> maxWidth,
             std::optional<std::int64_t> quality);

  // 1000 / fps milliseconds, halves rounded up.
  std::chrono::milliseconds frameInterval() const;

  bool operator==(const ScreenStreamSettings&) const = default;

 private:
  int maxWidth_;
  int fps_;
  int quality_;
};

}  // namespace glidex
