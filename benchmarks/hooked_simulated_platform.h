#pragma once

#include <functional>
#include <memory>

#include "host/platform/platform.h"
#include "host/platform/simulated/simulated_desktop.h"

namespace bench {

// The simulated desktop with one very wide screen, so a long stream of moves to
// the right never reaches an edge, and a hook that sees every event the host
// posts (on the host thread) before the simulated desktop delivers it.
class HookedSimulatedPlatform final : public host::platform::Platform {
 public:
  HookedSimulatedPlatform();

  // Set while no event is posted.
  std::function<void(const host::platform::InputEvent&)> onPost;

  host::platform::DisplayServer& displays() override { return desktop_.displays(); }
  host::platform::CursorControl& cursor() override { return desktop_.cursor(); }
  host::platform::InputEventPoster& inputEvents() override { return poster_; }
  host::platform::Pasteboard& pasteboard() override { return desktop_.pasteboard(); }
  host::platform::SystemPermissions& permissions() override { return desktop_.permissions(); }
  host::platform::Workspace& workspace() override { return desktop_.workspace(); }
  host::platform::ProcessEnvironment& environment() override { return desktop_.environment(); }
  host::platform::ScreenPixels& screenPixels() override { return desktop_.screenPixels(); }
  host::platform::RunningApplications& runningApplications() override { return desktop_.runningApplications(); }
  host::platform::InProcessScripting& inProcessScripting() override { return desktop_.inProcessScripting(); }
  std::unique_ptr<host::platform::OverlayWindow> createOverlayWindow(
      const host::platform::OverlayWindowStyle& style) override {
    return desktop_.createOverlayWindow(style);
  }

 private:
  class Poster final : public host::platform::InputEventPoster {
   public:
    explicit Poster(HookedSimulatedPlatform& owner) : owner_(owner) {}
    void post(const host::platform::InputEvent& event) override;

   private:
    HookedSimulatedPlatform& owner_;
  };

  host::platform::SimulatedDesktop desktop_;
  Poster poster_{*this};
};

}  // namespace bench
