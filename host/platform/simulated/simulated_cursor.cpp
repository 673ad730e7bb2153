/*
 * Keeps the simulated pointer's position, in global top-left coordinates, and its hidden flag
 * under one mutex, and records warps and visibility changes in the effect trace. mouseLocation
 * flips the position to bottom-left coordinates against the primary screen's height, while
 * currentEventLocation returns it unflipped. configure resets both values, so the pointer starts
 * at the primary screen's centre unless the configuration places it elsewhere.
 */
#include "host/platform/simulated/simulated_cursor.h"

#include <stdexcept>

#include "host/platform/simulated/effect_trace.h"
#include "host/platform/simulated/simulated_displays.h"

namespace host::platform {
namespace {

Point primaryCentre(const SimulatedDisplays& displays) {
  const auto screens = displays.screens();
  if (screens.empty()) return {};
  const Rect& f = screens.front().frame;
  // A primary frame of 1440 by 900 at the origin gives (720, 450). With no screens the position is
  // a default Point.
  return {f.midX(), f.height - f.midY()};
}

}  // namespace

SimulatedCursor::SimulatedCursor(const SimulatedDisplays& displays, EffectTrace& trace)
    : displays_(displays), trace_(trace), position_(primaryCentre(displays)) {}

Point SimulatedCursor::mouseLocation() const {
  const Point p = position();
  // With a primary screen 900 high, a position y of 100 reads as 800.
  return {p.x, displays_.primaryScreenHeight() - p.y};
}

std::optional<Point> SimulatedCursor::currentEventLocation() const { return position(); }

void SimulatedCursor::warp(Point globalTopLeft) {
  moveTo(globalTopLeft);
  trace_.record("cursorWarped", {{"x", globalTopLeft.x}, {"y", globalTopLeft.y}});
}

void SimulatedCursor::hide() {
  {
    const std::lock_guard lock(mutex_);
    hidden_ = true;
  }
  // The effect is recorded even when the cursor was already hidden, and the trace call runs
  // outside the lock.
  trace_.record("cursorHidden");
}

void SimulatedCursor::show() {
  {
    const std::lock_guard lock(mutex_);
    hidden_ = false;
  }
  trace_.record("cursorShown");
}

Point SimulatedCursor::position() const {
  const std::lock_guard lock(mutex_);
  return position_;
}

bool SimulatedCursor::isHidden() const {
  const std::lock_guard lock(mutex_);
  return hidden_;
}

void SimulatedCursor::moveTo(Point globalTopLeft) {
  const std::lock_guard lock(mutex_);
  position_ = globalTopLeft;
}

void SimulatedCursor::configure(const nlohmann::json& config) {
  Point position = primaryCentre(displays_);
  bool hidden = false;
  if (const auto cursor = config.find("cursor"); cursor != config.end()) {
    if (!cursor->is_object()) throw std::runtime_error("\"cursor\" must be an object");
    // Giving either coordinate requires both, as numbers. With no cursor section the pointer is
    // reset to the centre and shown.
    if (cursor->contains("x") || cursor->contains("y")) {
      if (!cursor->value("x", nlohmann::json()).is_number() || !cursor->value("y", nlohmann::json()).is_number()) {
        throw std::runtime_error("\"cursor\" needs numbers \"x\" and \"y\"");
      }
      position = {cursor->at("x").get<double>(), cursor->at("y").get<double>()};
    }
    hidden = cursor->value("hidden", false);
  }
  const std::lock_guard lock(mutex_);
  position_ = position;
  hidden_ = hidden;
}

}  // namespace host::platform
