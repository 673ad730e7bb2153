#pragma once

#include <mutex>
#include <nlohmann/json.hpp>

#include "host/platform/system_permissions.h"

namespace host::platform {

class EffectTrace;

// The two privacy permissions with counters of every query and prompt. A prompt
// answers the state at that moment; when configured to, the simulated user then
// grants the permission, which later queries see.
class SimulatedPermissions final : public SystemPermissions {
 public:
  explicit SimulatedPermissions(EffectTrace& trace);

  bool isProcessTrusted() override;
  bool isProcessTrustedWithPrompt() override;
  bool preflightScreenCaptureAccess() override;
  bool requestScreenCaptureAccess() override;

  struct Counters {
    int trustQueries = 0;          // without prompt
    int accessibilityPrompts = 0;  // prompts requested while untrusted
    int screenCapturePreflights = 0;
    int screenCaptureRequests = 0;  // dialogs shown
  };
  Counters counters() const;

  // Trust as the event tap sees it; not counted as a query.
  bool accessibilityTrusted() const;
  void setAccessibilityTrusted(bool trusted);
  void setScreenRecordingGranted(bool granted);
  void setGrantOnPrompt(bool accessibility, bool screenRecording);

  // {"permissions": {"accessibility", "screenRecording", "grantAccessibilityOnPrompt",
  //  "grantScreenRecordingOnRequest"}} (booleans); both permissions default to granted.
  void configure(const nlohmann::json& config);

 private:
  EffectTrace& trace_;
  mutable std::mutex mutex_;
  bool accessibility_ = true;
  bool screenRecording_ = true;
  bool grantAccessibilityOnPrompt_ = false;
  bool grantScreenRecordingOnRequest_ = false;
  Counters counters_;
};

}  // namespace host::platform
