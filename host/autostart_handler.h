#pragma once

#include "engine/channels/method_channel.h"
#include "host/xdg_autostart_entry.h"

namespace host {

// The "autostart" channel: "autostartIsEnabled" answers the launch-at-login
// state, "autostartSetEnabled" {"setEnabledValue": bool} changes it and answers
// null; a call without a boolean value changes nothing. Other names: not implemented.
void handleAutostartCall(const engine::MethodCall& call, engine::MethodResult result,
                         const XdgAutostartEntry& launchAtLogin);

inline constexpr const char* kAutostartChannel = "autostart";

}  // namespace host
