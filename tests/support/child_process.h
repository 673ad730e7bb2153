#pragma once

#include <QProcess>

namespace glidex::test {

// Ends a helper process a test started: asked to terminate first, killed when
// it has not ended within `graceMs`, and reaped either way.
void stopChildProcess(QProcess& process, int graceMs = 3000);

}  // namespace glidex::test
