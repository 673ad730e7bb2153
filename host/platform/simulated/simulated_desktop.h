#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/platform/platform.h"
#include "host/platform/simulated/effect_trace.h"
#include "host/platform/simulated/simulated_cursor.h"
#include "host/platform/simulated/simulated_displays.h"
#include "host/platform/simulated/simulated_environment.h"
#include "host/platform/simulated/simulated_input_events.h"
#include "host/platform/simulated/simulated_pasteboard.h"
#include "host/platform/simulated/simulated_permissions.h"
#include "host/platform/simulated/simulated_screen_pixels.h"
#include "host/platform/simulated/simulated_workspace.h"

namespace host::platform {

// Our stand-in for the desktop the host drives: every concern in its own class,
// each configured from its own section of one JSON document and each appending
// its effects to the shared trace. Lives on the host thread (the display server
// is a QObject); the recorded state may be read from any thread.
class SimulatedDesktop final : public Platform {
 public:
  // The configuration file named by this variable, when set, describes the desktop.
  static constexpr const char* kConfigVariable = "GLIDEX_SIM_DESKTOP";
  // Effects are appended as JSON lines to the file named by this variable.
  static constexpr const char* kTraceVariable = "GLIDEX_SIM_TRACE";

  explicit SimulatedDesktop(QString tracePath = {});
  ~SimulatedDesktop() override;

  // Applies a configuration document; throws std::exception on a malformed one.
  void configure(const nlohmann::json& config);

  // Built from the two variables. A configuration that cannot be read or parsed
  // is reported on the console and the default desktop is used.
  static std::shared_ptr<SimulatedDesktop> fromEnvironment();

  DisplayServer& displays() override { return displays_; }
  CursorControl& cursor() override { return cursor_; }
  InputEventPoster& inputEvents() override { return inputEvents_; }
  Pasteboard& pasteboard() override { return pasteboard_; }
  SystemPermissions& permissions() override { return permissions_; }
  Workspace& workspace() override { return workspace_; }
  ProcessEnvironment& environment() override { return environment_; }
  ScreenPixels& screenPixels() override { return screenPixels_; }

  SimulatedDisplays& simulatedDisplays() { return displays_; }
  SimulatedCursor& simulatedCursor() { return cursor_; }
  SimulatedInputEvents& simulatedInputEvents() { return inputEvents_; }
  SimulatedPasteboard& simulatedPasteboard() { return pasteboard_; }
  SimulatedPermissions& simulatedPermissions() { return permissions_; }
  SimulatedWorkspace& simulatedWorkspace() { return workspace_; }
  SimulatedEnvironment& simulatedEnvironment() { return environment_; }
  SimulatedScreenPixels& simulatedScreenPixels() { return screenPixels_; }
  EffectTrace& trace() { return trace_; }

 private:
  // Declaration order is construction order: the trace first, then the
  // concerns that depend on each other.
  EffectTrace trace_;
  SimulatedDisplays displays_;
  SimulatedPermissions permissions_;
  SimulatedCursor cursor_;
  SimulatedInputEvents inputEvents_;
  SimulatedPasteboard pasteboard_;
  SimulatedWorkspace workspace_;
  SimulatedEnvironment environment_;
  SimulatedScreenPixels screenPixels_;
};

}  // namespace host::platform
