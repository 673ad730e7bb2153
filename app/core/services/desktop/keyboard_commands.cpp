/*
 * Turns phone commands into calls on the OS control service and tracks held modifiers per phone in
 * a HeldInputs. A key down records its slot for the sending client, then presses. A key up clears
 * the slot for every client, then releases. forgetClient, together with hasLeft, drops key downs
 * that arrive after their phone has gone. A clipboard read answers the sender with the text. A
 * clipboard write is silent, failures included.
 */
#include "app/core/services/desktop/keyboard_commands.h"

#include <array>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/core/services/desktop/message_dispatcher.h"
#include "app/core/services/desktop/scroll_math.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/system_control_service.h"

namespace glidex {

std::optional<QString> KeyboardCommands::modifierSlotFor(const QString& key) {
  // The host keeps one flag per modifier; these are the names that set each.
  static const std::array<std::pair<const char*, const char*>, 9> names = {{
      {"shift", "shift"},
      {"control", "control"},
      {"ctrl", "control"},
      {"option", "option"},
      {"alt", "option"},
      {"command", "command"},
      {"cmd", "command"},
      {"win", "command"},
      {"capslock", "capslock"},
  }};
  // Lower-cased first, so "CTRL" gives "control" just as "ctrl" does. A name not in the table is
  // no modifier, and nothing is recorded for it.
  const QString lower = key.toLower();
  for (const auto& [name, slot] : names) {
    if (lower == QLatin1String(name)) return QString::fromLatin1(slot);
  }
  return std::nullopt;
}

QCoro::Task<> KeyboardCommands::_handleScroll(double amount, bool horizontal) {
  // Only whether scrollStepFor yields a value is used here. The amount itself reaches the OS
  // unchanged.
  if (!scrollStepFor(amount)) throw std::invalid_argument("scroll amount is not a finite number");
  auto& os = controller_._osControl();
  if (horizontal) {
    co_await os.scrollHorizontal(amount);
  } else {
    co_await os.scroll(amount);
  }
}

QCoro::Task<> KeyboardCommands::_handleKeyPress(QString key) {
  co_await controller_._osControl().keyPress(key);
}

QCoro::Task<> KeyboardCommands::_handleKeyDown(ClientPtr client, QString key) {
  // A key that goes down after its phone was released would never come up.
  if (hasLeft(client)) {
    controller_.log.info(QStringLiteral("Ignored key down from a disconnected phone"));
    co_return;
  }
  auto& os = controller_._osControl();
  // Recorded before the key goes down, and only when a client is given. A null client presses the
  // key untracked.
  if (const auto slot = modifierSlotFor(key); slot && client) held_.hold(client->id, *slot);
  co_await os.keyDown(key);
}

QCoro::Task<> KeyboardCommands::_handleKeyUp(ClientPtr /*client*/, QString key) {
  auto& os = controller_._osControl();
  // The host clears the modifier for everyone, so no phone holds it any more.
  if (const auto slot = modifierSlotFor(key)) held_.releaseEverywhere(*slot);
  co_await os.keyUp(key);
}

QCoro::Task<> KeyboardCommands::_handleText(QString text) {
  co_await controller_._osControl().typeText(text);
}

QCoro::Task<> KeyboardCommands::replyClipboard(ClientPtr client) {
  if (!client) co_return;
  try {
    // A failure reading the clipboard or sending the answer is logged, and the phone gets no
    // reply. The text itself never reaches the log.
    const QString text = co_await controller_._osControl().getClipboard();
    engine::Value data = engine::Value::object();
    data["content"] = text.toStdString();
    controller_.dispatcher()._sendToClient(*client, QStringLiteral("clipboard_content"), data);
  } catch (const std::exception& error) {
    controller_.log.error(QStringLiteral("Clipboard error: ") + QString::fromUtf8(error.what()));
  }
}

QCoro::Task<> KeyboardCommands::setClipboard(QString text) {
  try {
    co_await controller_._osControl().setClipboard(text);
  } catch (...) {
    // Writing the clipboard fails silently: the phone expects no answer.
  }
}

void KeyboardCommands::forgetClient(const QString& clientId) { held_.forgetClient(clientId); }

bool KeyboardCommands::isCapsLockHeld() const { return held_.isHeld(QStringLiteral("capslock")); }

QCoro::Task<> KeyboardCommands::releaseCapsLock() {
  // With a null client, key up ignores the sender anyway, and releaseEverywhere clears caps lock
  // for every phone.
  co_await _handleKeyUp(nullptr, QStringLiteral("capslock"));
}

bool KeyboardCommands::hasLeft(const ClientPtr& client) const {
  // True only when the id was recorded as released and the controller's current client for it is
  // another object or none. A phone that reconnected under the same id is therefore served again.
  return client && held_.wasReleased(client->id) && controller_.findClient(client->id) != client;
}

}  // namespace glidex
