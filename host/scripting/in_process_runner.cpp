/*
 * Executes a script through the in-process scripting object and reports on the host console; when
 * the outcome says no script object was created, nothing is printed.
 */
#include "host/scripting/in_process_runner.h"

#include "host/host_console.h"

namespace host::scripting {

void runAppleScriptInProcess(platform::InProcessScripting& scripting, const QString& source) {
  const platform::InProcessScripting::Outcome outcome = scripting.execute(source);
  if (!outcome.created) return;
  if (outcome.errorDescription) {
    console::error(QStringLiteral("AppleScript Execution Error: ") + *outcome.errorDescription);
  } else {
    console::success(QStringLiteral("AppleScript Executed: ") + source);
  }
}

}  // namespace host::scripting
