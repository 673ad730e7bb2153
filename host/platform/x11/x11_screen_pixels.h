#pragma once

#include <memory>

#include "host/platform/screen_pixels.h"

namespace host::platform {

class X11Connection;
class X11Displays;

// A monitor's pixels read from the root window: through a shared-memory image
// (MIT-SHM) when the server offers it, else with XGetImage. The image is kept
// between captures and made again only when the monitor's size changes.
class X11ScreenPixels final : public ScreenPixels {
 public:
  X11ScreenPixels(std::shared_ptr<X11Connection> connection, const X11Displays& displays);
  ~X11ScreenPixels() override;
  X11ScreenPixels(const X11ScreenPixels&) = delete;
  X11ScreenPixels& operator=(const X11ScreenPixels&) = delete;

  std::optional<DisplayPixels> captureDisplay(std::uint32_t displayNumber) override;

  bool usesSharedMemory() const { return sharedMemory_; }

 private:
  struct SharedImage;
  bool ensureSharedImage(int width, int height);
  void releaseSharedImage();

  std::shared_ptr<X11Connection> connection_;
  const X11Displays& displays_;
  bool sharedMemory_ = false;
  std::unique_ptr<SharedImage> shared_;
  // The picture of the last capture without shared memory.
  struct PlainImage;
  std::unique_ptr<PlainImage> plain_;
};

}  // namespace host::platform
