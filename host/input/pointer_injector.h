#pragma once

#include <memory>

#include "host/areas/pointer_injection.h"
#include "host/host_window_state.h"
#include "host/input/input_timing.h"
#include "host/permissions.h"
#include "host/platform/input_event.h"
#include "host/platform/platform.h"

namespace host {

// Mouse and scroll-wheel events at the event tap: relative moves that carry
// their sub-pixel remainders, absolute moves onto one display or all of them,
// drags while a button is held, clicks with click counting, button presses and
// scrolling. Its state is the main window's pointer state.
class PointerInjector final : public PointerInjection {
 public:
  PointerInjector(platform::Platform& platform, Permissions& permissions, PointerState& state,
                  std::shared_ptr<InputTiming> timing = std::make_shared<SystemInputTiming>());

  void moveMouseBy(double dx, double dy) override;
  void moveMouseTo(double x, double y, const std::optional<QString>& display) override;
  void clickButton(const QString& button) override;
  void doubleClickAtCursor() override;
  void pressMouseButton(const QString& button) override;
  void releaseMouseButton(const QString& button) override;
  void postVerticalScroll(std::int64_t amount, std::int64_t direction) override;
  void postHorizontalScroll(std::int64_t amount, std::int64_t direction) override;

  // A move, or a drag of the held button, to a global top-left point.
  void postPointerMove(platform::Point p);

  // amount, or -amount unless direction is at least 1, kept within 32 bits.
  static std::int32_t scrollDelta(std::int64_t amount, std::int64_t direction);

 private:
  // The pointer in global top-left points (the window system's location flipped).
  platform::Point cursorTopLeft() const;
  void postButton(platform::EventType type, int button, platform::Point at, std::optional<std::int64_t> clickState,
                  bool withSource);
  void postScroll(int wheelCount, std::int32_t wheel1, std::int32_t wheel2);

  platform::Platform& platform_;
  Permissions& permissions_;
  PointerState& state_;
  std::shared_ptr<InputTiming> timing_;
};

}  // namespace host
