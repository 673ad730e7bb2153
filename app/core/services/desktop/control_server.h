#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"
#include "engine/channels/value.h"

namespace glidex {

class DesktopController;

// The port-8765 listener, phone connections and their liveness.
class ControlServer {
 public:
  explicit ControlServer(DesktopController& controller) : controller_(controller) {}
  QCoro::Task<> startServer();

 private:
  DesktopController& controller_;
};

}  // namespace glidex
