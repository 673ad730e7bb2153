#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "host/platform/input_event_poster.h"

namespace host::platform {

class EffectTrace;
class SimulatedCursor;
class SimulatedPermissions;

// Keeps the most recent posted events (kRecentEvents of them: a phone moving the
// pointer posts events all day, so nothing older is kept) and appends each to the
// effect trace when one is set. As on the real system, events posted without
// accessibility trust are dropped (recorded as not delivered), and a delivered
// mouse event moves the pointer to its location.
class SimulatedInputEvents final : public InputEventPoster {
 public:
  SimulatedInputEvents(const SimulatedPermissions& permissions, SimulatedCursor& cursor, EffectTrace& trace);

  void post(const InputEvent& event) override;

  struct PostedEvent {
    InputEvent event;
    bool delivered = false;
  };
  static constexpr std::size_t kRecentEvents = 4096;

  // The most recent posted events, oldest first.
  std::vector<PostedEvent> posted() const;
  void clear();

 private:
  const SimulatedPermissions& permissions_;
  SimulatedCursor& cursor_;
  EffectTrace& trace_;
  mutable std::mutex mutex_;
  std::deque<PostedEvent> posted_;
};

}  // namespace host::platform
