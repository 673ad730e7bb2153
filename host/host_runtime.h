#pragma once

#include <QPointer>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>

#include "engine/engine.h"
#include "host/main_host_window.h"
#include "host/platform/platform.h"
#include "host/xdg_autostart_entry.h"

namespace host {

// The host thread and what lives on it: the host's side of the messenger, the
// platform and the main window. start() returns once both channel handlers and
// the display observer are installed, so the library's first call finds them.
class HostRuntime {
 public:
  using PlatformFactory = std::function<std::shared_ptr<platform::Platform>()>;

  HostRuntime();
  ~HostRuntime();
  HostRuntime(const HostRuntime&) = delete;
  HostRuntime& operator=(const HostRuntime&) = delete;

  // Called on the GUI thread. The platform is built on the host thread.
  void start(engine::Engine& engine, XdgAutostartEntry launchAtLogin, PlatformFactory makePlatform);
  // Destroys the window and the handlers on the host thread, hands the
  // messenger back to the GUI thread and ends the host thread. Called on the
  // GUI thread once its loop has ended: the host thread's calls into it give
  // up from here on. With a time limit, a host thread still busy when it
  // passes is left running and false comes back (the program is ending:
  // nothing the host thread waits for may hold that up); a later stop()
  // waits for the same end.
  bool stop(std::chrono::milliseconds timeLimit);
  void stop();

  QThread& thread() { return thread_; }
  QPointer<MainHostWindow> window() const { return window_; }
  std::shared_ptr<platform::Platform> platform() const { return platform_; }

  // Runs work on the host thread and waits for it (never call from the host thread).
  void runBlocking(const std::function<void()>& work);

 private:
  QThread thread_;
  engine::Engine* engine_ = nullptr;
  std::shared_ptr<platform::Platform> platform_;
  QPointer<MainHostWindow> window_;
  std::unique_ptr<QObject> hostContext_;
  bool stopping_ = false;
};

}  // namespace host
