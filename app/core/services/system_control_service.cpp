#include "app/core/services/system_control_service.h"

#include <array>

namespace glidex {

QCoro::Task<> SystemControlService::releaseModifiers() {
  static const std::array<const char*, 8> modifiers = {"shift",   "control", "ctrl", "alt",
                                                       "option",  "command", "cmd",  "win"};
  for (const char* name : modifiers) {
    try {
      co_await keyUp(QString::fromLatin1(name));
    } catch (...) {
      // One failed release must not keep the others held.
    }
  }
}

}  // namespace glidex
