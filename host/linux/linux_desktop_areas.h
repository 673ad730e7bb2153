#pragma once

#include "host/areas/host_areas.h"
#include "host/host_window_state.h"
#include "host/permissions.h"

namespace host::platform {
class X11Desktop;
}

namespace host::linux_desktop {

// Replaces the areas that the X server alone cannot serve with the Linux
// desktop's own services: the volume from the sound server, lock and power
// through logind, players and now playing from the MPRIS players on the
// session bus, the applications from the desktop entries, the front window
// through the window manager and the laser dot as an X window. Call on the
// host thread, where the areas run.
void installLinuxDesktopAreas(HostAreas& areas, platform::X11Desktop& desktop, Permissions& permissions,
                              LaserState& laser);

}  // namespace host::linux_desktop
