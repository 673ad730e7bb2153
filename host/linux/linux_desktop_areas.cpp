/*
 * Builds the Linux desktop's areas and stores them in the given HostAreas, replacing the ones it
 * sets. The system, media, now-playing and applications areas are always set; the applications
 * area also takes a null connection, and then nothing counts as running. The window mover and the
 * laser dot need an X connection, so when X11Connection::open gives none they are left as they
 * were. One shared X connection serves the applications, the window mover and every overlay window
 * the laser dot creates.
 */
#include "host/linux/linux_desktop_areas.h"

#include <QDBusConnection>

#include "host/laser/laser_dot.h"
#include "host/linux/desktop_entry_applications.h"
#include "host/linux/ewmh_window_mover.h"
#include "host/linux/linux_system_actions.h"
#include "host/linux/logind_power_actions.h"
#include "host/linux/mpris_bus.h"
#include "host/linux/mpris_media_players.h"
#include "host/linux/mpris_now_playing.h"
#include "host/linux/pulse_volume.h"
#include "host/linux/x11_overlay_window.h"
#include "host/platform/x11/x11_connection.h"
#include "host/platform/x11/x11_desktop.h"

namespace host::linux_desktop {

void installLinuxDesktopAreas(HostAreas& areas, platform::X11Desktop& desktop, Permissions& permissions,
                              LaserState& laser) {
  // The bus is given as a factory, so logind is contacted only on the first lock or power request;
  // the session id is read from the environment now.
  auto power = std::make_unique<LogindPowerActions>([] { return QDBusConnection::systemBus(); },
                                                    LogindPowerActions::callerSessionId());
  areas.system = std::make_unique<LinuxSystemActions>(std::make_unique<PulseVolume>(), std::move(power));

  // Players and now playing: the MPRIS players on the session bus.
  const MprisBus bus(QDBusConnection::sessionBus());
  areas.media = std::make_unique<MprisMediaPlayers>(bus, desktop.inputEvents());
  areas.nowPlaying = std::make_shared<MprisNowPlaying>(bus);

  // The areas below run on the host thread and read no events: one connection serves them.
  auto connection = platform::X11Connection::open();
  areas.applications = std::make_unique<DesktopEntryApplications>(connection);
  // Without an X server the window mover and laser areas keep whatever they held before.
  if (!connection) return;
  areas.windowMover = std::make_unique<EwmhWindowMover>(connection, desktop, desktop.x11Displays(), permissions);
  platform::X11Displays& displays = desktop.x11Displays();
  areas.laser = std::make_unique<LaserDot>(desktop, laser, LaserDot::kFollowInterval,
                                           [connection, &displays](const platform::OverlayWindowStyle& style) {
                                             return std::make_unique<X11OverlayWindow>(connection, displays, style);
                                           });
}

}  // namespace host::linux_desktop
