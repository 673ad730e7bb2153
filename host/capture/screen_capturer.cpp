#include "host/capture/screen_capturer.h"

#include <cstring>
#include <utility>

#include "host/capture/frame_change_test.h"
#include "host/capture/turbo_jpeg_encoder.h"
#include "host/displays.h"

namespace host::capture {
namespace {

engine::Value errorReply(const char* error) {
  engine::Value reply = engine::Value::object();
  reply["error"] = error;
  return reply;
}

engine::Value unchangedReply(FrameSize size) {
  engine::Value reply = engine::Value::object();
  reply["unchanged"] = true;
  reply["w"] = size.width;
  reply["h"] = size.height;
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

  // Nothing drawn on the display since the capture the reference frame stands
  // for: the answer would be "unchanged" again, so nothing is captured at all.
  auto& screen = platform_.screenPixels();
  const auto generation = screen.pictureGeneration(*displayNumber);
  if (!force && generation && referenceSource_ && referenceSource_->display == *displayNumber &&
      referenceSource_->generation == *generation) {
    const FrameSize size = scaledFrameSize(referenceSource_->width, referenceSource_->height, maxWidth);
    if (referenceHasGeometry(size)) return unchangedReply(size);
  }
  referenceSource_.reset();

  const auto pixels = screen.captureDisplay(*displayNumber);
  if (!pixels || pixels->width < 1 || pixels->height < 1 || !pixels->rows ||
      pixels->stride < static_cast<std::ptrdiff_t>(pixels->width) * platform::DisplayPixels::kBytesPerPixel)
    return errorReply("capture_failed");

  const FrameSize size = scaledFrameSize(pixels->width, pixels->height, maxWidth);
  if (!updateScaled({*displayNumber, pixels->width, pixels->height, size}, *pixels)) return errorReply("capture_failed");
  const auto source = generation ? std::optional<PictureSource>({*displayNumber, *generation, pixels->width, pixels->height})
                                 : std::nullopt;

  if (!force && referenceHasGeometry(size) &&
      !framesDiffer(scaled_.get(), reference_.prevFrame.get(), size.width, size.height, scaledStride_)) {
    referenceSource_ = source;
    return unchangedReply(size);
  }

  const auto jpeg = encoder_->encode(scaled_.get(), size.width, size.height, scaledStride_, jpegQuality(quality));
  if (!jpeg || jpeg->empty()) return errorReply("encode_failed");

  // The new frame becomes the reference only now that the phone gets its JPEG.
  engine::Value reply = engine::Value::object();
  reply["jpeg"] = engine::Value::binary(std::vector<std::uint8_t>(jpeg->begin(), jpeg->end()));
  reply["w"] = size.width;
  reply["h"] = size.height;
  if (!copyScaledToReference()) {
    // No room for the reference: the next frame is taken as new.
    resetFrameCache();
    return reply;
  }
  referenceSource_ = source;
  return reply;
}

void ScreenCapturer::resetFrameCache() {
  referenceSource_.reset();
  reference_.prevFrame.reset();
  reference_.prevFrameCapacity = 0;
  reference_.prevFrameBytes = 0;
  reference_.prevFrameStride = 0;
  reference_.prevFrameHeight = 0;
  reference_.prevFrameWidth = 0;
}

bool ScreenCapturer::updateScaled(const ScaledGeometry& geometry, const platform::DisplayPixels& pixels) {
  const FrameSize size = geometry.size;
  const bool sameGeometry = scaled_ && scaledGeometry_ == geometry;
  if (!sameGeometry) {
    scaledGeometry_.reset();
    const std::ptrdiff_t stride = frameStride(size.width);
    const auto bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(size.height);
    if (bytes > scaledCapacity_ || !scaled_) {
      scaled_.reset();
      scaledCapacity_ = 0;
      scaled_ = allocateAligned(bytes);
      if (!scaled_) return false;
      scaledCapacity_ = bytes;
    }
    scaledStride_ = stride;
  }
  // The kept frame shows the previous capture of the same display at the same
  // sizes: only what was drawn since needs scaling again.
  const auto area = sameGeometry ? pixels.changedArea : std::nullopt;
  const auto rows = scaler_.scale(pixels, scaled_.get(), size.width, size.height, scaledStride_, area);
  if (!rows) {
    // A scale that stopped part way leaves the kept frame half written: the next
    // capture scales the whole picture again rather than patching it.
    scaledGeometry_.reset();
    return false;
  }
  scaledGeometry_ = geometry;
  differingRows_ = differingRows_.united(area ? *rows : FrameRows{0, size.height});
  return true;
}

bool ScreenCapturer::copyScaledToReference() {
  const FrameSize size = scaledGeometry_->size;
  const auto bytes = static_cast<std::size_t>(scaledStride_) * static_cast<std::size_t>(size.height);
  FrameRows rows = differingRows_;
  if (!referenceHasGeometry(size)) {
    if (bytes > reference_.prevFrameCapacity || !reference_.prevFrame) {
      reference_.prevFrame.reset();
      reference_.prevFrameCapacity = 0;
      reference_.prevFrame = allocateAligned(bytes);
      if (!reference_.prevFrame) return false;
      reference_.prevFrameCapacity = bytes;
    }
    reference_.prevFrameBytes = static_cast<std::int64_t>(bytes);
    reference_.prevFrameStride = scaledStride_;
    reference_.prevFrameHeight = size.height;
    reference_.prevFrameWidth = size.width;
    rows = {0, size.height};
  }
  if (!rows.empty()) {
    std::memcpy(reference_.prevFrame.get() + rows.first * scaledStride_, scaled_.get() + rows.first * scaledStride_,
                static_cast<std::size_t>(rows.end - rows.first) * static_cast<std::size_t>(scaledStride_));
  }
  differingRows_ = {};
  return true;
}

bool ScreenCapturer::referenceHasGeometry(FrameSize size) const {
  // The width counts too: two widths can share a stride and a height, and a
  // frame of another size must never be reported "unchanged".
  const std::ptrdiff_t stride = frameStride(size.width);
  return reference_.prevFrame && reference_.prevFrameBytes == static_cast<std::int64_t>(stride) * size.height &&
         reference_.prevFrameStride == stride && reference_.prevFrameHeight == size.height &&
         reference_.prevFrameWidth == size.width;
}

}  // namespace host::capture
