#pragma once

#include <QString>

#include "host/platform/in_process_scripting.h"

namespace host::scripting {

// Runs the script inside the host and prints its outcome: "✅ AppleScript
// Executed: " with the source, or "❌ AppleScript Execution Error: " with the
// error's description. A script object that cannot be made does nothing.
void runAppleScriptInProcess(platform::InProcessScripting& scripting, const QString& source);

}  // namespace host::scripting
