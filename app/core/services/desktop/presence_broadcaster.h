#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"
#include "engine/channels/value.h"

namespace glidex {

class DesktopController;

// Finds the local IPv4 addresses and announces the desktop on UDP.
class PresenceBroadcaster {
 public:
  explicit PresenceBroadcaster(DesktopController& controller) : controller_(controller) {}
  QCoro::Task<> _getLocalIPs();

 private:
  DesktopController& controller_;
};

}  // namespace glidex
