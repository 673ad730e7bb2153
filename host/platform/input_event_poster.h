#pragma once

#include "host/platform/input_event.h"

namespace host::platform {

// Posts synthesized events at the HID event tap. Without accessibility trust the
// system drops them silently.
class InputEventPoster {
 public:
  virtual ~InputEventPoster() = default;
  virtual void post(const InputEvent& event) = 0;
};

}  // namespace host::platform
