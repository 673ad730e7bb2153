#pragma once

#include "host/platform/cursor_control.h"
#include "host/platform/display_server.h"
#include "host/platform/input_event_poster.h"
#include "host/platform/pasteboard.h"
#include "host/platform/process_environment.h"
#include "host/platform/screen_pixels.h"
#include "host/platform/system_permissions.h"
#include "host/platform/workspace.h"

namespace host::platform {

// Every operating-system primitive the host's logic calls, one narrow interface
// per concern. The host holds it by shared pointer: handlers installed on the
// messenger can outlive the window but never the platform.
class Platform {
 public:
  virtual ~Platform() = default;

  virtual DisplayServer& displays() = 0;
  virtual CursorControl& cursor() = 0;
  virtual InputEventPoster& inputEvents() = 0;
  virtual Pasteboard& pasteboard() = 0;
  virtual SystemPermissions& permissions() = 0;
  virtual Workspace& workspace() = 0;
  virtual ProcessEnvironment& environment() = 0;
  virtual ScreenPixels& screenPixels() = 0;
};

}  // namespace host::platform
