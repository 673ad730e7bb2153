#include "host/capture/screen_capturer.h"

#include <utility>

#include "host/capture/frame_change_test.h"
#include "host/capture/frame_size.h"
#include "host/capture/turbo_jpeg_encoder.h"
#include "host/displays.h"

namespace host::capture {
namespace {

engine::Value errorReply(const char* error) {
  engine::Value reply = engine::Value::object();
  reply["error"] = error;
  return reply;
}

}  // namespace

ScreenCapturer::ScreenCapturer(platform::Platform& platform, FrameReference& reference,
                               std::unique_ptr<FrameEncoder> encoder)
    : platform_(platform),
      reference_(reference),
      encoder_(encoder ? std::move(encoder) : std::make_unique<TurboJpegEncoder>()) {}

engine::Value ScreenCapturer::captureDisplayFrame(const std::optional<QString>& display, std::int64_t maxWidth,
                                                  std::int64_t quality, bool force) {
  const auto displayNumber = Displays(platform_.displays(), platform_.cursor()).resolveDisplayId(display);
  if (!displayNumber) return errorReply("no_display");

  const auto pixels = platform_.screenPixels().captureDisplay(*displayNumber);
  if (!pixels || pixels->width < 1 || pixels->height < 1 || !pixels->rows ||
      pixels->stride < static_cast<std::ptrdiff_t>(pixels->width) * platform::DisplayPixels::kBytesPerPixel)
    return errorReply("capture_failed");

  const FrameSize size = scaledFrameSize(pixels->width, pixels->height, maxWidth);
  if (!prepareScratch(size.width, size.height)) return errorReply("capture_failed");
  scaler_.scale(*pixels, scratch_.get(), size.width, size.height, scratchStride_);

  if (!force && sameGeometryAsReference() &&
      !framesDiffer(scratch_.get(), reference_.prevFrame.get(), size.width, size.height, scratchStride_)) {
    engine::Value reply = engine::Value::object();
    reply["unchanged"] = true;
    reply["w"] = size.width;
    reply["h"] = size.height;
    return reply;
  }

  const auto jpeg = encoder_->encode(scratch_.get(), size.width, size.height, scratchStride_, jpegQuality(quality));
  if (!jpeg || jpeg->empty()) return errorReply("encode_failed");

  // The new frame becomes the reference only now that the phone gets its JPEG;
  // the old reference buffer becomes the next scratch frame.
  const auto bytes = static_cast<std::int64_t>(scratchStride_) * size.height;
  std::swap(reference_.prevFrame, scratch_);
  std::swap(reference_.prevFrameCapacity, scratchCapacity_);
  reference_.prevFrameBytes = bytes;
  reference_.prevFrameStride = scratchStride_;
  reference_.prevFrameHeight = size.height;
  reference_.prevFrameWidth = size.width;
  scratchWidth_ = scratchHeight_ = 0;
  scratchStride_ = 0;

  engine::Value reply = engine::Value::object();
  reply["jpeg"] = engine::Value::binary(std::vector<std::uint8_t>(jpeg->begin(), jpeg->end()));
  reply["w"] = size.width;
  reply["h"] = size.height;
  return reply;
}

void ScreenCapturer::resetFrameCache() {
  reference_.prevFrame.reset();
  reference_.prevFrameCapacity = 0;
  reference_.prevFrameBytes = 0;
  reference_.prevFrameStride = 0;
  reference_.prevFrameHeight = 0;
  reference_.prevFrameWidth = 0;
}

bool ScreenCapturer::prepareScratch(int width, int height) {
  const std::ptrdiff_t stride = frameStride(width);
  const auto bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  if (bytes > scratchCapacity_ || !scratch_) {
    scratch_.reset();
    scratchCapacity_ = 0;
    scratch_ = allocateAligned(bytes);
    if (!scratch_) return false;
    scratchCapacity_ = bytes;
  }
  scratchStride_ = stride;
  scratchWidth_ = width;
  scratchHeight_ = height;
  return true;
}

bool ScreenCapturer::sameGeometryAsReference() const {
  // The width counts too: two widths can share a stride and a height, and a
  // frame of another size must never be reported "unchanged".
  return reference_.prevFrame && reference_.prevFrameBytes == static_cast<std::int64_t>(scratchStride_) * scratchHeight_ &&
         reference_.prevFrameStride == scratchStride_ && reference_.prevFrameHeight == scratchHeight_ &&
         reference_.prevFrameWidth == scratchWidth_;
}

}  // namespace host::capture
