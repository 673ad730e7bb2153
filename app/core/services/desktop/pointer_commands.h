#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"
#include "app/core/services/desktop/held_inputs.h"
#include "engine/channels/value.h"

namespace glidex {

class DesktopController;

// Pointer commands of phones: moves, clicks, presses and releases. Keeps, per
// phone, the buttons it holds down, in step with the controller's desktop-wide
// `pressedButtons`, so a phone that leaves releases only its own buttons.
class PointerCommands {
 public:
  explicit PointerCommands(DesktopController& controller) : controller_(controller) {}

  // A move whose distance, after the sensitivity, is not a finite number fails
  // the command and moves nothing.
  QCoro::Task<> _handleMouseMove(double dx, double dy);
  QCoro::Task<> _handleMouseClick(QString button);
  QCoro::Task<> _handleMouseDoubleClick();
  QCoro::Task<> _handleMouseRightClick();
  QCoro::Task<> _handleMouseDown(ClientPtr client, QString button);
  QCoro::Task<> _handleMouseUp(ClientPtr client, QString button);
  // Coordinates that are not finite fail the command and move nothing.
  QCoro::Task<> _handleMouseMoveAbs(double x, double y, std::optional<QString> display);

  // The phone has left: a press of it that is still on its way is dropped from
  // now on. Its buttons are let go by the disconnect, desktop-wide (pressedButtons).
  void forgetClient(const QString& clientId);

 private:
  bool hasLeft(const ClientPtr& client) const;

  DesktopController& controller_;
  HeldInputs held_;
};

}  // namespace glidex
