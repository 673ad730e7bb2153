#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "engine/channels/value.h"

namespace host {

// One frame of one display as a CaptureReply map, and forgetting the reference frame.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  virtual engine::Value captureDisplayFrame(const std::optional<QString>& display, std::int64_t maxWidth,
                                            std::int64_t quality, bool force) = 0;
  virtual void resetFrameCache() = 0;
};

}  // namespace host
