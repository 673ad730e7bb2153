#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"
#include "engine/channels/value.h"

namespace glidex {

class DesktopController;

// Stored settings, blocked addresses, disconnecting and revoking phones.
class DeviceManager {
 public:
  explicit DeviceManager(DesktopController& controller) : controller_(controller) {}
  QCoro::Task<> _loadSettings();
  QCoro::Task<> _loadBlockedIps();

 private:
  DesktopController& controller_;
};

}  // namespace glidex
