#include "host/autostart_handler.h"

namespace host {

void handleAutostartCall(const engine::MethodCall& call, engine::MethodResult result,
                         const XdgAutostartEntry& launchAtLogin) {
  if (call.method == "autostartIsEnabled") {
    result.success(launchAtLogin.isEnabled());
    return;
  }
  if (call.method == "autostartSetEnabled") {
    if (call.arguments.is_object()) {
      const auto value = call.arguments.find("setEnabledValue");
      // A failure to register stays with the facility: the answer is null all the same.
      if (value != call.arguments.end() && value->is_boolean()) launchAtLogin.setEnabled(value->get<bool>());
    }
    result.success(nullptr);
    return;
  }
  result.notImplemented();
}

}  // namespace host
