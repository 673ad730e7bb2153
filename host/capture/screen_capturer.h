#pragma once

#include <memory>

#include "host/areas/screen_capture.h"
#include "host/capture/frame_buffer.h"
#include "host/capture/frame_encoder.h"
#include "host/capture/frame_scaler.h"
#include "host/host_window_state.h"
#include "host/platform/platform.h"

namespace host::capture {

// The host's screen capture: takes a display's pixels from the platform, scales
// them to the phone's width, compares them with the last frame that was sent
// and answers "unchanged" or a JPEG. The reference frame is the window's, one
// for all displays; it is replaced only once a JPEG of the new frame exists,
// so a failed encode never leaves the phone with a stale picture.
class ScreenCapturer final : public ScreenCapture {
 public:
  ScreenCapturer(platform::Platform& platform, FrameReference& reference,
                 std::unique_ptr<FrameEncoder> encoder = nullptr);

  engine::Value captureDisplayFrame(const std::optional<QString>& display, std::int64_t maxWidth,
                                    std::int64_t quality, bool force) override;
  void resetFrameCache() override;

 private:
  // Makes the scratch frame hold w × h pixels; false when memory is short.
  bool prepareScratch(int width, int height);
  bool sameGeometryAsReference() const;

  platform::Platform& platform_;
  FrameReference& reference_;
  std::unique_ptr<FrameEncoder> encoder_;
  FrameScaler scaler_;
  // The frame being built; traded with the reference buffer once it is sent.
  AlignedBytes scratch_;
  std::size_t scratchCapacity_ = 0;
  std::ptrdiff_t scratchStride_ = 0;
  int scratchWidth_ = 0;
  int scratchHeight_ = 0;
};

}  // namespace host::capture
