/*
 * Records each opened address in order and traces it, always answering success; openedUrls returns
 * a copy taken under the mutex, and tracing happens after the lock is released.
 */
#include "host/platform/simulated/simulated_workspace.h"

#include "host/platform/simulated/effect_trace.h"

namespace host::platform {

SimulatedWorkspace::SimulatedWorkspace(EffectTrace& trace) : trace_(trace) {}

bool SimulatedWorkspace::openUrl(const QString& address) {
  {
    const std::lock_guard lock(mutex_);
    opened_.push_back(address);
  }
  trace_.record("urlOpened", {{"address", address.toStdString()}});
  return true;
}

QStringList SimulatedWorkspace::openedUrls() const {
  const std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace host::platform
