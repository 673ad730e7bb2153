// Placeholder bodies: this collaborator is not built yet; calls log nothing and do nothing.
#include "app/core/services/desktop/device_manager.h"

namespace glidex {

QCoro::Task<> DeviceManager::_loadSettings() { co_return; }
QCoro::Task<> DeviceManager::_loadBlockedIps() { co_return; }

}  // namespace glidex
