#pragma once

#include <QString>
#include <optional>

namespace host::scripting {

// The three ways the host runs a script through the system's script
// interpreter, each as a child process of its own. None throws; every call may
// come from any thread, several at once.
class ScriptRunner {
 public:
  virtual ~ScriptRunner() = default;

  // Waits for the end of the script's output, with no time limit. The output as
  // text, untrimmed; empty when it is not valid UTF-8 or the script cannot start.
  virtual QString runOsascriptSync(const QString& script) = 0;

  // Waits at most `timeoutSeconds`. The output trimmed of white space and line
  // ends at both ends (tabs at the ends kept when `keepEdgeTabs`), or nothing
  // when the script cannot start, times out, ends with a non-zero status or
  // prints text that is not valid UTF-8. An empty text is a result.
  virtual std::optional<QString> runOsascript(const QString& script, double timeoutSeconds,
                                              bool keepEdgeTabs = false) = 0;

  // Returns once the script has started; a failure is only logged.
  virtual void runOsascriptAsync(const QString& script) = 0;
};

}  // namespace host::scripting
