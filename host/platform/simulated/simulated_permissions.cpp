/*
 * Holds the accessibility and screen-recording grants, plus counters of each silent check and
 * prompt, under one mutex. Silent checks only count. A prompt or request counts, may grant
 * according to the grant-on-prompt settings and traces a permissionPrompt. SimulatedInputEvents
 * reads accessibilityTrusted to decide whether each event is delivered.
 */
#include "host/platform/simulated/simulated_permissions.h"

#include <stdexcept>

#include "host/platform/simulated/effect_trace.h"

namespace host::platform {

SimulatedPermissions::SimulatedPermissions(EffectTrace& trace) : trace_(trace) {}

bool SimulatedPermissions::isProcessTrusted() {
  const std::lock_guard lock(mutex_);
  // Each silent check is counted, so counters() shows how often trust was polled.
  ++counters_.trustQueries;
  return accessibility_;
}

bool SimulatedPermissions::isProcessTrustedWithPrompt() {
  bool answer = false;
  {
    const std::lock_guard lock(mutex_);
    answer = accessibility_;
    // Already trusted returns at once: no count and no trace.
    if (answer) return true;
    ++counters_.accessibilityPrompts;
    // A grant on prompt only affects later queries; this call still returns the false captured
    // above.
    if (grantAccessibilityOnPrompt_) accessibility_ = true;
  }
  trace_.record("permissionPrompt", {{"permission", "accessibility"}});
  return answer;
}

bool SimulatedPermissions::preflightScreenCaptureAccess() {
  const std::lock_guard lock(mutex_);
  ++counters_.screenCapturePreflights;
  return screenRecording_;
}

bool SimulatedPermissions::requestScreenCaptureAccess() {
  bool answer = false;
  {
    const std::lock_guard lock(mutex_);
    answer = screenRecording_;
    // Already granted returns at once, with no count and no trace.
    if (answer) return true;
    ++counters_.screenCaptureRequests;
    // As with accessibility, this request still returns false; only the next check sees the grant.
    if (grantScreenRecordingOnRequest_) screenRecording_ = true;
  }
  trace_.record("permissionPrompt", {{"permission", "screenRecording"}});
  return answer;
}

SimulatedPermissions::Counters SimulatedPermissions::counters() const {
  const std::lock_guard lock(mutex_);
  return counters_;
}

// Reads without counting, so the event poster's per-event check leaves trustQueries unchanged.
bool SimulatedPermissions::accessibilityTrusted() const {
  const std::lock_guard lock(mutex_);
  return accessibility_;
}

void SimulatedPermissions::setAccessibilityTrusted(bool trusted) {
  const std::lock_guard lock(mutex_);
  accessibility_ = trusted;
}

void SimulatedPermissions::setScreenRecordingGranted(bool granted) {
  const std::lock_guard lock(mutex_);
  screenRecording_ = granted;
}

void SimulatedPermissions::setGrantOnPrompt(bool accessibility, bool screenRecording) {
  const std::lock_guard lock(mutex_);
  grantAccessibilityOnPrompt_ = accessibility;
  grantScreenRecordingOnRequest_ = screenRecording;
}

void SimulatedPermissions::configure(const nlohmann::json& config) {
  const auto section = config.find("permissions");
  if (section == config.end()) return;
  if (!section->is_object()) throw std::runtime_error("\"permissions\" must be an object");
  // A missing key gives the fallback, and a non-boolean value throws.
  const auto flag = [&](const char* key, bool fallback) {
    const auto it = section->find(key);
    if (it == section->end()) return fallback;
    if (!it->is_boolean()) throw std::runtime_error(std::string("permission \"") + key + "\" must be a boolean");
    return it->get<bool>();
  };
  const std::lock_guard lock(mutex_);
  // A present section resets every missing key: {"permissions": {"screenRecording": false}} leaves
  // accessibility granted, screen recording denied and no granting on prompt. A bad value throws
  // after the assignments before it have taken effect.
  accessibility_ = flag("accessibility", true);
  screenRecording_ = flag("screenRecording", true);
  grantAccessibilityOnPrompt_ = flag("grantAccessibilityOnPrompt", false);
  grantScreenRecordingOnRequest_ = flag("grantScreenRecordingOnRequest", false);
}

}  // namespace host::platform
