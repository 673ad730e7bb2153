#pragma once

#include <mutex>
#include <nlohmann/json.hpp>

#include "host/platform/cursor_control.h"

namespace host::platform {

class EffectTrace;
class SimulatedDisplays;

// The simulated pointer: a position in global top-left points and a hidden flag.
class SimulatedCursor final : public CursorControl {
 public:
  SimulatedCursor(const SimulatedDisplays& displays, EffectTrace& trace);

  Point mouseLocation() const override;
  std::optional<Point> currentEventLocation() const override;
  void warp(Point globalTopLeft) override;
  void hide() override;
  void show() override;

  // Where the pointer is, global top-left.
  Point position() const;
  bool isHidden() const;
  // Moves the pointer as a delivered mouse event does (traced with the event).
  void moveTo(Point globalTopLeft);

  // {"cursor": {"x", "y", "hidden"}}; without it the pointer starts at the
  // centre of the primary screen.
  void configure(const nlohmann::json& config);

 private:
  const SimulatedDisplays& displays_;
  EffectTrace& trace_;
  mutable std::mutex mutex_;
  Point position_;
  bool hidden_ = false;
};

}  // namespace host::platform
