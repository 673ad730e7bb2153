#pragma once

#include <map>
#include <memory>
#include <vector>

#include "host/platform/geometry.h"
#include "host/platform/screen_pixels.h"

namespace host::platform {

class X11Connection;
class X11Displays;

// A monitor's pixels read from the root window: through a shared-memory image
// (MIT-SHM) when the server offers it, else with XGetImage. The image is kept
// between captures and made again only when the monitor's size changes.
//
// With the DAMAGE extension the server tells which parts of the screen were
// drawn on: a monitor nothing was drawn on keeps its picture generation, and
// when the server can draw into shared memory (shared pixmaps) a capture copies
// only the areas drawn on since the last one into the kept image.
class X11ScreenPixels final : public ScreenPixels {
 public:
  X11ScreenPixels(std::shared_ptr<X11Connection> connection, const X11Displays& displays);
  ~X11ScreenPixels() override;
  X11ScreenPixels(const X11ScreenPixels&) = delete;
  X11ScreenPixels& operator=(const X11ScreenPixels&) = delete;

  std::optional<DisplayPixels> captureDisplay(std::uint32_t displayNumber) override;
  std::optional<std::uint64_t> pictureGeneration(std::uint32_t displayNumber) override;

  bool usesSharedMemory() const { return sharedMemory_; }
  bool tracksDamage() const { return damage_ != 0; }
  // True when captures copy only the areas drawn on since the last one.
  bool copiesDrawnAreasOnly() const { return damage_ != 0 && sharedPixmaps_ && sharedMemory_; }
  // Captures taken so far, and how many of them copied the whole monitor.
  std::uint64_t captureCount() const { return captures_; }
  std::uint64_t fullCaptureCount() const { return fullCaptures_; }

 private:
  struct SharedImage;
  struct PlainImage;
  // What is known of a monitor between captures.
  struct Monitor {
    Rect bounds;                     // in root-window pixels, at the last reading
    std::uint64_t generation = 1;
    std::vector<Rect> drawnSince;    // root-window areas drawn on since the kept image was taken
  };

  bool ensureSharedImage(int width, int height);
  void releaseSharedImage();
  void startDamageTracking();
  // Moves the areas the server reports as drawn on into the monitors they touch.
  void collectDamage();
  Monitor& monitor(std::uint32_t displayNumber);
  // The monitor's root-window rectangle, or empty when it is not connected.
  Rect rootBounds(std::uint32_t displayNumber) const;
  // Copies only the areas drawn on into the kept image; the part of the monitor
  // copied, or none when the image must be taken whole.
  std::optional<Rect> refreshDrawnAreas(std::uint32_t displayNumber, Monitor& state, const Rect& bounds);

  std::shared_ptr<X11Connection> connection_;
  const X11Displays& displays_;
  bool sharedMemory_ = false;
  bool sharedPixmaps_ = false;
  std::unique_ptr<SharedImage> shared_;
  // The picture of the last capture without shared memory.
  std::unique_ptr<PlainImage> plain_;
  unsigned long damage_ = 0;      // the root window's damage object, 0 without the extension
  unsigned long damageParts_ = 0; // a region the damage is moved into
  std::map<std::uint32_t, Monitor> monitors_;
  // The monitor and root rectangle whose picture the shared image holds, when it is whole.
  std::optional<std::uint32_t> sharedShows_;
  Rect sharedBounds_;
  std::uint64_t captures_ = 0;
  std::uint64_t fullCaptures_ = 0;
};

}  // namespace host::platform
