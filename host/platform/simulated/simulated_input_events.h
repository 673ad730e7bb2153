#pragma once

#include <mutex>
#include <vector>

#include "host/platform/input_event_poster.h"

namespace host::platform {

class EffectTrace;
class SimulatedCursor;
class SimulatedPermissions;

// Records every posted event. As on the real system, events posted without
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
  std::vector<PostedEvent> posted() const;
  void clear();

 private:
  const SimulatedPermissions& permissions_;
  SimulatedCursor& cursor_;
  EffectTrace& trace_;
  mutable std::mutex mutex_;
  std::vector<PostedEvent> posted_;
};

}  // namespace host::platform
