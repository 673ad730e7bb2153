// Placeholder bodies: this collaborator is not built yet; calls log nothing and do nothing.
#include "app/core/services/desktop/control_server.h"

namespace glidex {

QCoro::Task<> ControlServer::startServer() { co_return; }

}  // namespace glidex
