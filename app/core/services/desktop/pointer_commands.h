#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"
#include "engine/channels/value.h"

namespace glidex {

class DesktopController;

// Pointer commands of phones: moves, clicks, presses and releases.
class PointerCommands {
 public:
  explicit PointerCommands(DesktopController& controller) : controller_(controller) {}

  QCoro::Task<> _handleMouseMove(double dx, double dy);
  QCoro::Task<> _handleMouseClick(QString button);
  QCoro::Task<> _handleMouseDoubleClick();
  QCoro::Task<> _handleMouseRightClick();
  QCoro::Task<> _handleMouseDown(ClientPtr client, QString button);
  QCoro::Task<> _handleMouseUp(ClientPtr client, QString button);
  QCoro::Task<> _handleMouseMoveAbs(double x, double y, std::optional<QString> display);

 private:
  DesktopController& controller_;
};

}  // namespace glidex
