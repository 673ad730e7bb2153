// Placeholder bodies: this collaborator is not built yet; calls log nothing and do nothing.
#include "app/core/services/desktop/presence_broadcaster.h"

namespace glidex {

QCoro::Task<> PresenceBroadcaster::_getLocalIPs() { co_return; }

}  // namespace glidex
