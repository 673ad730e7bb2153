// Placeholder bodies: this collaborator is not built yet; calls log nothing and do nothing.
#include "app/core/services/desktop/pointer_commands.h"

namespace glidex {

QCoro::Task<> PointerCommands::_handleMouseMove(double, double) { co_return; }
QCoro::Task<> PointerCommands::_handleMouseClick(QString) { co_return; }
QCoro::Task<> PointerCommands::_handleMouseDoubleClick() { co_return; }
QCoro::Task<> PointerCommands::_handleMouseRightClick() { co_return; }
QCoro::Task<> PointerCommands::_handleMouseDown(ClientPtr, QString) { co_return; }
QCoro::Task<> PointerCommands::_handleMouseUp(ClientPtr, QString) { co_return; }
QCoro::Task<> PointerCommands::_handleMouseMoveAbs(double, double, std::optional<QString>) { co_return; }

}  // namespace glidex
