#pragma once

#include <chrono>
#include <string>

#include "host/scripting/child_reaper.h"
#include "host/scripting/script_runner.h"

namespace host::scripting {

// Runs scripts through the interpreter at a configurable path ("-e" and the
// script text, nothing else). Both pipes are drained while the child runs, so
// no output size can stall a script; every child is reaped, a timed-out one
// after SIGTERM and, when it lingers, SIGKILL. Destroying the runner ends and
// reaps the children still running.
class OsascriptRunner final : public ScriptRunner {
 public:
  struct Options {
    std::chrono::milliseconds terminateGrace{500};
    // Output beyond this is read and dropped, and the result counts as unreadable.
    qsizetype outputLimit = 16 * 1024 * 1024;
  };

  explicit OsascriptRunner(QString interpreterPath);
  OsascriptRunner(QString interpreterPath, Options options);

  QString runOsascriptSync(const QString& script) override;
  std::optional<QString> runOsascript(const QString& script, double timeoutSeconds, bool keepEdgeTabs) override;
  void runOsascriptAsync(const QString& script) override;

  const std::string& interpreterPath() const { return interpreter_; }

 private:
  const std::string interpreter_;
  const Options options_;
  ChildReaper reaper_;
};

}  // namespace host::scripting
