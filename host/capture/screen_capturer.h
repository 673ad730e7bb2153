#pragma once

#include <memory>
#include <optional>

#include "host/areas/screen_capture.h"
#include "host/capture/frame_buffer.h"
#include "host/capture/frame_encoder.h"
#include "host/capture/frame_scaler.h"
#include "host/capture/frame_size.h"
#include "host/host_window_state.h"
#include "host/platform/platform.h"

namespace host::capture {

// The host's screen capture: takes a display's pixels from the platform, scales
// them to the phone's width, compares them with the last frame that was sent
// and answers "unchanged" or a JPEG. The reference frame is the window's, one
// for all displays; it is replaced only once a JPEG of the new frame exists,
// so a failed encode never leaves the phone with a stale picture.
//
// The work follows what was drawn: when the platform can tell that nothing was
// drawn on the display since the capture the reference stands for, a request
// that is not forced answers "unchanged" without capturing at all; the scaled
// frame is kept between captures and only the part the drawn areas reach is
// scaled again; and only the rows that differ from the reference are copied
// into it. Every frame actually captured is still compared with the reference
// as a whole.
class ScreenCapturer final : public ScreenCapture {
 public:
  ScreenCapturer(platform::Platform& platform, FrameReference& reference,
                 std::unique_ptr<FrameEncoder> encoder = nullptr);

  engine::Value captureDisplayFrame(const std::optional<QString>& display, std::int64_t maxWidth,
                                    std::int64_t quality, bool force) override;
  void resetFrameCache() override;

 private:
  // The display picture a frame shows, as the display's picture generation and
  // pixel size told before its capture.
  struct PictureSource {
    std::uint32_t display = 0;
    std::uint64_t generation = 0;
    int width = 0;
    int height = 0;
  };
  // What the kept scaled frame is a scale of.
  struct ScaledGeometry {
    std::uint32_t display = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
    FrameSize size;
    friend bool operator==(const ScaledGeometry&, const ScaledGeometry&) = default;
  };

  // Brings the kept frame up to the captured pixels; false when memory is short
  // or the scaler refuses.
  bool updateScaled(const ScaledGeometry& geometry, const platform::DisplayPixels& pixels);
  // Makes the reference frame a copy of the kept frame; false when memory is short.
  bool copyScaledToReference();
  bool referenceHasGeometry(FrameSize size) const;

  platform::Platform& platform_;
  FrameReference& reference_;
  std::unique_ptr<FrameEncoder> encoder_;
  FrameScaler scaler_;
  std::optional<PictureSource> referenceSource_;
  // The scale of the last captured picture, kept between captures.
  AlignedBytes scaled_;
  std::size_t scaledCapacity_ = 0;
  std::ptrdiff_t scaledStride_ = 0;
  std::optional<ScaledGeometry> scaledGeometry_;
  // Rows of the kept frame that may differ from the reference frame.
  FrameRows differingRows_;
};

}  // namespace host::capture
