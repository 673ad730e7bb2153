// Placeholder bodies: this collaborator is not built yet; calls log nothing and do nothing.
#include "app/core/services/desktop/keyboard_commands.h"

namespace glidex {

QCoro::Task<> KeyboardCommands::_handleScroll(double, bool) { co_return; }
QCoro::Task<> KeyboardCommands::_handleKeyPress(QString) { co_return; }
QCoro::Task<> KeyboardCommands::_handleKeyDown(ClientPtr, QString) { co_return; }
QCoro::Task<> KeyboardCommands::_handleKeyUp(ClientPtr, QString) { co_return; }
QCoro::Task<> KeyboardCommands::_handleText(QString) { co_return; }
QCoro::Task<> KeyboardCommands::replyClipboard(ClientPtr) { co_return; }
QCoro::Task<> KeyboardCommands::setClipboard(QString) { co_return; }

}  // namespace glidex
