// Placeholder bodies: this collaborator is not built yet; calls log nothing and do nothing.
#include "app/core/services/desktop/message_dispatcher.h"

namespace glidex {

QCoro::Task<> MessageDispatcher::_handleMessage(QString, ClientPtr) { co_return; }
void MessageDispatcher::_sendToClient(const ConnectedClient&, const QString&, const engine::Value&) {}
void MessageDispatcher::broadcast(const engine::Value&) {}

}  // namespace glidex
