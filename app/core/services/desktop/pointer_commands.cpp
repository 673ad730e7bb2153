#include "app/core/services/desktop/pointer_commands.h"

#include <cmath>
#include <stdexcept>

#include "app/core/services/desktop_controller.h"
#include "app/core/services/system_control_service.h"

namespace glidex {

QCoro::Task<> PointerCommands::_handleMouseMove(double dx, double dy) {
  if (dx == 0 && dy == 0) co_return;
  auto& os = controller_._osControl();
  // The product is what the coalescer sums; an infinite or NaN sum would never drain.
  const double sensitivity = os.mouseSensitivity.value();
  if (!std::isfinite(dx * sensitivity) || !std::isfinite(dy * sensitivity)) {
    throw std::invalid_argument("pointer move distance is not a finite number");
  }
  co_await os.moveMouse(dx, dy);
}

QCoro::Task<> PointerCommands::_handleMouseClick(QString button) {
  co_await controller_._osControl().click(button);
}

QCoro::Task<> PointerCommands::_handleMouseDoubleClick() {
  co_await controller_._osControl().doubleClick();
}

QCoro::Task<> PointerCommands::_handleMouseRightClick() {
  co_await controller_._osControl().click(QStringLiteral("right"));
}

QCoro::Task<> PointerCommands::_handleMouseDown(ClientPtr client, QString button) {
  // A press that arrives after its phone was released would never be let go.
  if (hasLeft(client)) {
    controller_.log.info(QStringLiteral("Ignored button press from a disconnected phone"));
    co_return;
  }
  auto& os = controller_._osControl();
  // Recorded before the call: a press that fails half-way is still released later.
  controller_.pressedButtons.insert(button);
  if (client) held_.hold(client->id, button);
  co_await os.mouseDown(button);
}

QCoro::Task<> PointerCommands::_handleMouseUp(ClientPtr /*client*/, QString button) {
  auto& os = controller_._osControl();
  // The desktop has one of each button: this release ends every phone's hold on it.
  controller_.pressedButtons.erase(button);
  held_.releaseEverywhere(button);
  co_await os.mouseUp(button);
}

QCoro::Task<> PointerCommands::_handleMouseMoveAbs(double x, double y, std::optional<QString> display) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    throw std::invalid_argument("absolute pointer position is not a finite number");
  }
  co_await controller_._osControl().moveMouseAbs(x, y, std::move(display));
}

void PointerCommands::forgetClient(const QString& clientId) { held_.forgetClient(clientId); }

bool PointerCommands::hasLeft(const ClientPtr& client) const {
  return client && held_.wasReleased(client->id) && controller_.findClient(client->id) != client;
}

}  // namespace glidex
