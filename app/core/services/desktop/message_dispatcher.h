#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"
#include "engine/channels/value.h"

namespace glidex {

class DesktopController;

// Decrypts, authenticates and routes every message a phone sends; wraps replies in the envelope.
class MessageDispatcher {
 public:
  explicit MessageDispatcher(DesktopController& controller) : controller_(controller) {}
  QCoro::Task<> _handleMessage(QString text, ClientPtr client);
  void _sendToClient(const ConnectedClient& client, const QString& type, const engine::Value& data);
  void broadcast(const engine::Value& data);

 private:
  DesktopController& controller_;
};

}  // namespace glidex
