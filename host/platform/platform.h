#pragma once

#include <memory>

#include "host/platform/application_workspace.h"
#include "host/platform/cursor_control.h"
#include "host/platform/display_server.h"
#include "host/platform/in_process_scripting.h"
#include "host/platform/input_event_poster.h"
#include "host/platform/overlay_window.h"
#include "host/platform/pasteboard.h"
#include "host/platform/process_environment.h"
#include "host/platform/screen_pixels.h"
#include "host/platform/running_applications.h"
#include "host/platform/system_permissions.h"
#include "host/platform/window_accessibility.h"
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
  virtual RunningApplications& runningApplications() = 0;
  virtual InProcessScripting& inProcessScripting() = 0;
  // A new overlay window, not yet on screen.
  virtual std::unique_ptr<OverlayWindow> createOverlayWindow(const OverlayWindowStyle& style) = 0;

  // Concerns a platform may lack: without them it installs no applications,
  // has no frontmost one and no window to move.
  virtual ApplicationWorkspace& applicationWorkspace();
  virtual WindowAccessibility& windowAccessibility();
};

}  // namespace host::platform
