#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"
#include "app/core/services/desktop/held_inputs.h"
#include "engine/channels/value.h"

namespace glidex {

class DesktopController;

// Keyboard, text, scroll and clipboard commands of phones. Keeps, per phone,
// the modifier keys it holds through "key_down", so a phone that leaves lets go
// of its own modifiers only. Nothing here logs typed text, key names or
// clipboard contents.
class KeyboardCommands {
 public:
  explicit KeyboardCommands(DesktopController& controller) : controller_(controller) {}

  // An amount that is not a finite number fails the command and scrolls nothing.
  QCoro::Task<> _handleScroll(double amount, bool horizontal);
  QCoro::Task<> _handleKeyPress(QString key);
  QCoro::Task<> _handleKeyDown(ClientPtr client, QString key);
  QCoro::Task<> _handleKeyUp(ClientPtr client, QString key);
  QCoro::Task<> _handleText(QString text);
  // "get_clipboard": answers the sender with "clipboard_content".
  QCoro::Task<> replyClipboard(ClientPtr client);
  QCoro::Task<> setClipboard(QString text);

  // The phone has left: a key down of it that is still on its way is dropped from
  // now on. Its modifiers are let go by the disconnect, desktop-wide.
  void forgetClient(const QString& clientId);
  // Whether a phone holds caps lock down. The desktop-wide modifier release does
  // not name it, so a disconnect lets it go on its own (releaseCapsLock).
  bool isCapsLockHeld() const;
  // Caps lock up, for every phone.
  QCoro::Task<> releaseCapsLock();

  // The modifier a key name holds on the desktop ("ctrl" and "control" hold the
  // same one), or none for a key that is not a modifier. Case does not matter.
  static std::optional<QString> modifierSlotFor(const QString& key);

 private:
  bool hasLeft(const ClientPtr& client) const;

  DesktopController& controller_;
  HeldInputs held_;
};

}  // namespace glidex
