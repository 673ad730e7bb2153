#pragma once

#include <memory>

#include "host/areas/applications.h"
#include "host/areas/keyboard_injection.h"
#include "host/areas/laser_overlay.h"
#include "host/areas/media_players.h"
#include "host/areas/now_playing.h"
#include "host/areas/pointer_injection.h"
#include "host/areas/screen_capture.h"
#include "host/areas/system_actions.h"
#include "host/areas/window_mover.h"

namespace host {

// The host's work areas behind the control channel, owned by the main window.
// An area that is not installed makes its channel methods answer not implemented.
struct HostAreas {
  std::unique_ptr<PointerInjection> pointer;
  std::unique_ptr<KeyboardInjection> keyboard;
  std::unique_ptr<ScreenCapture> capture;
  std::unique_ptr<LaserOverlay> laser;
  std::unique_ptr<WindowMover> windowMover;
  std::unique_ptr<Applications> applications;
  std::unique_ptr<SystemActions> system;
  std::unique_ptr<MediaPlayers> media;
  // Shared: background work holds it weakly, so it sees the window go.
  std::shared_ptr<NowPlaying> nowPlaying;
};

}  // namespace host
