#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <optional>

#include "app/core/services/desktop/connected_client.h"
#include "engine/channels/value.h"

namespace glidex {

class DesktopController;

// Capabilities of the handshake, the display list, applications and window moves.
class CapabilitiesAndApps {
 public:
  explicit CapabilitiesAndApps(DesktopController& controller) : controller_(controller) {}

  QCoro::Task<> _computeCapabilities();
  // The list for a new connection's handshake: the computed one, with window
  // moves offered by what the host answers now (a window manager may have come
  // or gone since). A change is kept and logged.
  QCoro::Task<QStringList> handshakeCapabilities();
  // "displays" {"displays", "count"} (or {"displays": [], "error"}) to the sender.
  QCoro::Task<> replyDisplays(ClientPtr client);
  // "apps_list" {"apps", "count"} (or {"apps": [], "error"}) to the sender.
  QCoro::Task<> replyApps(ClientPtr client);
  // "app_icon" {"bundleId", "icon"} to the sender.
  QCoro::Task<> replyAppIcon(ClientPtr client, QString bundleId);
  QCoro::Task<> launchApp(QString bundleId);
  QCoro::Task<> moveWindowToDisplay(QString displayId);

 private:
  DesktopController& controller_;
};

}  // namespace glidex
