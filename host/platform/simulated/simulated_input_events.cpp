/*
 * Posting an event checks accessibility trust, moves the simulated cursor for a delivered mouse
 * event, keeps the event in a bounded history and traces it when a trace file is set. The
 * permissions and cursor objects are borrowed from the desktop that owns this one.
 */
#include "host/platform/simulated/simulated_input_events.h"

#include "host/platform/simulated/effect_trace.h"
#include "host/platform/simulated/simulated_cursor.h"
#include "host/platform/simulated/simulated_permissions.h"

namespace host::platform {
namespace {

nlohmann::ordered_json describe(const InputEvent& e, bool delivered) {
  nlohmann::ordered_json j;
  j["delivered"] = delivered;
  // Event types and scroll units are written as their raw enum integers.
  j["type"] = static_cast<int>(e.type);
  j["hasSource"] = e.hasSource;
  if (e.isMouseEvent()) {
    j["x"] = e.location.x;
    j["y"] = e.location.y;
    j["button"] = e.mouseButton;
    if (e.clickState) j["clickState"] = *e.clickState;
  } else if (e.type == EventType::ScrollWheel) {
    j["unit"] = static_cast<int>(e.scrollUnit);
    j["wheelCount"] = e.wheelCount;
    j["wheel1"] = e.wheel1;
    j["wheel2"] = e.wheel2;
    j["wheel3"] = e.wheel3;
  } else if (e.type == EventType::SystemDefined) {
    j["subtype"] = e.subtype;
    j["data1"] = e.data1;
    j["data2"] = e.data2;
  } else {
    j["keyCode"] = e.keyCode;
    // Typed text stays out of the trace, as it stays out of every log: only its size.
    if (e.unicodeString) j["unicodeUnits"] = e.unicodeString->size();
  }
  // Flags appear only when the event carries them.
  if (e.flags) j["flags"] = *e.flags;
  return j;
}

}  // namespace

SimulatedInputEvents::SimulatedInputEvents(const SimulatedPermissions& permissions, SimulatedCursor& cursor,
                                           EffectTrace& trace)
    : permissions_(permissions), cursor_(cursor), trace_(trace) {}

void SimulatedInputEvents::post(const InputEvent& event) {
  // Trust is sampled once per event; an undelivered event never moves the pointer but is still
  // kept and traced.
  const bool delivered = permissions_.accessibilityTrusted();
  // The cursor is moved before this object's mutex is taken, so the cursor's lock is never held
  // inside this one.
  if (delivered && event.isMouseEvent()) cursor_.moveTo(event.location);
  {
    const std::lock_guard lock(mutex_);
    // When full, the oldest entry is dropped: after 4097 posts the first is gone and the size
    // stays 4096.
    if (posted_.size() == kRecentEvents) posted_.pop_front();
    posted_.push_back({event, delivered});
  }
  // The line is built only for a trace file: this runs for every event a phone causes.
  if (trace_.enabled()) trace_.record("eventPosted", describe(event, delivered));
}

std::vector<SimulatedInputEvents::PostedEvent> SimulatedInputEvents::posted() const {
  const std::lock_guard lock(mutex_);
  // Returns a copy, oldest first, so callers read it without holding the lock.
  return {posted_.begin(), posted_.end()};
}

void SimulatedInputEvents::clear() {
  const std::lock_guard lock(mutex_);
  posted_.clear();
}

}  // namespace host::platform
