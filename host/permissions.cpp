/*
 * Tracks accessibility trust for the process and caches a positive answer.
 * ensureAccessibilityTrusted shows the system prompt and console line at most once per object.
 * Screen-recording checks go straight to the system object passed in.
 */
#include "host/permissions.h"

#include "host/host_console.h"

namespace host {

Permissions::Permissions(platform::SystemPermissions& system, platform::Workspace& workspace)
    : system_(system), workspace_(workspace) {}

bool Permissions::ensureAccessibilityTrusted() {
  // Once trust is cached, this path does not ask the system again. queryAccessibilityTrust
  // refreshes the cache.
  if (isAccessibilityTrusted_) return true;
  if (system_.isProcessTrusted()) {
    isAccessibilityTrusted_ = true;
    return true;
  }
  if (!accessibilityPromptShown_) {
    accessibilityPromptShown_ = true;
    system_.isProcessTrustedWithPrompt();
    console::line(QString::fromUtf8(kUntrustedLine));
  }
  return false;
}

bool Permissions::requestAccessibility() {
  // Unlike ensureAccessibilityTrusted, this prompts whenever the process is untrusted, and it also
  // stores a negative answer.
  bool trusted = system_.isProcessTrusted();
  if (!trusted) {
    accessibilityPromptShown_ = true;
    trusted = system_.isProcessTrustedWithPrompt();
  }
  isAccessibilityTrusted_ = trusted;
  return trusted;
}

bool Permissions::queryAccessibilityTrust() {
  isAccessibilityTrusted_ = system_.isProcessTrusted();
  return isAccessibilityTrusted_;
}

void Permissions::openAccessibilityPane() { workspace_.openUrl(QString::fromUtf8(kAccessibilityPane)); }

bool Permissions::screenRecordingPreflight(platform::SystemPermissions& system) {
  return system.preflightScreenCaptureAccess();
}

bool Permissions::screenRecordingRequest(platform::SystemPermissions& system) {
  return system.requestScreenCaptureAccess();
}

void Permissions::openScreenRecordingSettings(platform::Workspace& workspace) {
  workspace.openUrl(QString::fromUtf8(kScreenRecordingPane));
}

}  // namespace host
