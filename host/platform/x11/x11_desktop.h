#pragma once

#include <memory>

#include "host/platform/platform.h"
#include "host/platform/simulated/simulated_desktop.h"
#include "host/platform/x11/x11_cursor.h"
#include "host/platform/x11/x11_displays.h"
#include "host/platform/x11/x11_input_events.h"
#include "host/platform/x11/x11_pasteboard.h"
#include "host/platform/x11/x11_screen_pixels.h"

namespace host::platform {

class X11Connection;

// X has no privacy permissions: the host may always post events and capture.
class X11Permissions final : public SystemPermissions {
 public:
  bool isProcessTrusted() override { return true; }
  bool isProcessTrustedWithPrompt() override { return true; }
  bool preflightScreenCaptureAccess() override { return true; }
  bool requestScreenCaptureAccess() override { return true; }
};

// The settings addresses the host would open belong to another system: they
// are logged, never opened.
class X11Workspace final : public Workspace {
 public:
  bool openUrl(const QString& address) override;
};

// The real process environment.
class ProcessEnvironmentOfThisProcess final : public ProcessEnvironment {
 public:
  std::map<QString, QString> variables() const override;
};

// The desktop of an X server: every concern on a connection of its own. Built
// and used on the host thread, except the clipboard (see X11Pasteboard). What X
// has no notion of (running applications with their players, in-process
// scripting, the installed applications, the front window, the laser's window)
// stays with the simulated desktop, so power actions are recorded, never performed.
class X11Desktop final : public Platform {
 public:
  // Null when the display cannot be reached.
  static std::shared_ptr<X11Desktop> open(const QString& displayName = {});
  ~X11Desktop() override;

  DisplayServer& displays() override { return *displays_; }
  CursorControl& cursor() override { return *cursor_; }
  InputEventPoster& inputEvents() override { return *inputEvents_; }
  Pasteboard& pasteboard() override { return pasteboard_; }
  SystemPermissions& permissions() override { return permissions_; }
  Workspace& workspace() override { return workspace_; }
  ProcessEnvironment& environment() override { return environment_; }
  ScreenPixels& screenPixels() override { return *screenPixels_; }
  RunningApplications& runningApplications() override { return simulated_->runningApplications(); }
  InProcessScripting& inProcessScripting() override { return simulated_->inProcessScripting(); }
  std::unique_ptr<OverlayWindow> createOverlayWindow(const OverlayWindowStyle& style) override {
    return simulated_->createOverlayWindow(style);
  }
  ApplicationWorkspace& applicationWorkspace() override { return simulated_->applicationWorkspace(); }
  WindowAccessibility& windowAccessibility() override { return simulated_->windowAccessibility(); }

  X11Displays& x11Displays() { return *displays_; }
  X11ScreenPixels& x11ScreenPixels() { return *screenPixels_; }

 private:
  X11Desktop() = default;

  std::shared_ptr<SimulatedDesktop> simulated_;
  std::unique_ptr<X11Displays> displays_;
  std::unique_ptr<X11Cursor> cursor_;
  std::unique_ptr<X11InputEvents> inputEvents_;
  std::unique_ptr<X11ScreenPixels> screenPixels_;
  X11Pasteboard pasteboard_;
  X11Permissions permissions_;
  X11Workspace workspace_;
  ProcessEnvironmentOfThisProcess environment_;
};

}  // namespace host::platform
