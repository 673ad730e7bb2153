#pragma once

#include <QString>

#include "host/platform/system_permissions.h"
#include "host/platform/workspace.h"

namespace host {

// The accessibility trust cache of the main window and the privacy settings
// panes. Pointer and window moves guard themselves with
// ensureAccessibilityTrusted, which prompts at most once per run.
class Permissions {
 public:
  static constexpr const char* kAccessibilityPane =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  static constexpr const char* kScreenRecordingPane =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
  static constexpr const char* kUntrustedLine =
      "❌ App not trusted for Accessibility — prompting user to grant permission";

  Permissions(platform::SystemPermissions& system, platform::Workspace& workspace);

  // May the caller post its events now? Asks the system only while the cache is
  // false; prompts (with one console line) the first time it finds no trust.
  bool ensureAccessibilityTrusted();
  // Prompts on every call while untrusted; stores and answers the result.
  bool requestAccessibility();
  // Asks without prompting; stores and answers the result.
  bool queryAccessibilityTrust();
  void openAccessibilityPane();

  // Screen recording keeps no state and needs no window: every call asks the
  // system anew.
  static bool screenRecordingPreflight(platform::SystemPermissions& system);
  static bool screenRecordingRequest(platform::SystemPermissions& system);
  static void openScreenRecordingSettings(platform::Workspace& workspace);

  bool isAccessibilityTrusted() const { return isAccessibilityTrusted_; }
  bool accessibilityPromptShown() const { return accessibilityPromptShown_; }

 private:
  platform::SystemPermissions& system_;
  platform::Workspace& workspace_;
  bool isAccessibilityTrusted_ = false;
  bool accessibilityPromptShown_ = false;
};

}  // namespace host
