#pragma once

namespace host::platform {

// The two privacy permissions the host needs.
class SystemPermissions {
 public:
  virtual ~SystemPermissions() = default;
  // Accessibility trust, without prompting.
  virtual bool isProcessTrusted() = 0;
  // Accessibility trust, asking the system to prompt the user when untrusted.
  virtual bool isProcessTrustedWithPrompt() = 0;
  // Screen recording, never prompting.
  virtual bool preflightScreenCaptureAccess() = 0;
  // Screen recording; the system may show its dialog. Answers the state now.
  virtual bool requestScreenCaptureAccess() = 0;
};

}  // namespace host::platform
