#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "engine/channels/method_channel.h"
#include "host/areas/host_areas.h"
#include "host/displays.h"
#include "host/host_window_state.h"
#include "host/permissions.h"
#include "host/platform/platform.h"
#include "host/scripting/script_runner.h"
#include "host/xdg_autostart_entry.h"

namespace host {

// The host's one long-lived object. It owns the control channel and every piece
// of host state kept between calls, and lives on the host thread (a QObject, not
// a widget: the application's widgets live on the GUI thread).
class MainHostWindow : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kControlChannel = "com.glidex/control";

  explicit MainHostWindow(std::shared_ptr<platform::Platform> platform, QObject* parent = nullptr);
  ~MainHostWindow() override;

  // Start-up wiring, once: the "autostart" channel, the control channel with
  // its handler holding this window weakly, and the display observer.
  void awakeFromNib(engine::BinaryMessenger& messenger, XdgAutostartEntry launchAtLogin);

  // The window became key or was ordered front: the cursor shows again.
  void becomeKeyWindow();
  void makeKeyAndOrderFront();

  // Sends "displaysChanged" with the full display list, once per call.
  void notifyDisplaysChanged();

  // Queues work on this window's thread; dropped if the window is gone by then.
  void runOnMain(std::function<void(MainHostWindow&)> work);

  platform::Platform& platform() { return *platform_; }
  const std::shared_ptr<platform::Platform>& sharedPlatform() const { return platform_; }
  Displays displays() { return Displays(platform_->displays(), platform_->cursor()); }
  Permissions& permissions() { return permissions_; }
  HostAreas& areas() { return areas_; }
  PointerState& pointerState() { return pointer_; }
  KeyboardState& keyboardState() { return keyboard_; }
  LaserState& laserState() { return laser_; }
  FrameReference& frameReference() { return frame_; }
  // Runs scripts through the interpreter; shared so background work can hold it.
  const std::shared_ptr<scripting::ScriptRunner>& scriptRunner() const { return scriptRunner_; }
  engine::MethodChannel* controlChannel() const { return controlChannel_.get(); }

 private:
  // On the X11 desktop: the areas that act through the Linux desktop's own services.
  void installLinuxMediaAreas();

  std::shared_ptr<platform::Platform> platform_;
  PointerState pointer_;
  Permissions permissions_;
  KeyboardState keyboard_;
  LaserState laser_;
  FrameReference frame_;
  // Outlives the areas that run scripts through it (declared before them).
  std::shared_ptr<scripting::ScriptRunner> scriptRunner_;
  std::unique_ptr<engine::MethodChannel> controlChannel_;
  HostAreas areas_;
};

}  // namespace host
