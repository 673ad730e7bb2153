/*
 * Stops a helper process: terminate first, then kill if it outlasts the grace period.
 */
#include "tests/support/child_process.h"

namespace glidex::test {

void stopChildProcess(QProcess& process, int graceMs) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(graceMs)) {
    process.kill();
    process.waitForFinished(graceMs);
  }
}

}  // namespace glidex::test
