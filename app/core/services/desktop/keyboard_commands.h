#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"
#include "engine/channels/value.h"

namespace glidex {

class DesktopController;

// Keyboard, text, scroll and clipboard commands of phones.
class KeyboardCommands {
 public:
  explicit KeyboardCommands(DesktopController& controller) : controller_(controller) {}

  QCoro::Task<> _handleScroll(double amount, bool horizontal);
  QCoro::Task<> _handleKeyPress(QString key);
  QCoro::Task<> _handleKeyDown(ClientPtr client, QString key);
  QCoro::Task<> _handleKeyUp(ClientPtr client, QString key);
  QCoro::Task<> _handleText(QString text);
  // "get_clipboard": answers the sender with "clipboard_content".
  QCoro::Task<> replyClipboard(ClientPtr client);
  QCoro::Task<> setClipboard(QString text);

 private:
  DesktopController& controller_;
};

}  // namespace glidex
