#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

namespace glidex {
class DesktopController;
namespace test {
class PhoneClient;
}
}  // namespace glidex

// What the benchmark programs share: arguments, figures, and an in-process
// control server that lets phones in without a password.
namespace bench {

// Selects the offscreen platform unless one is named; call before QApplication exists.
void preferOffscreenPlatform();
// The positive whole number at argv[index], or the fallback when it is not given.
int argOr(int argc, char** argv, int index, int fallback);
// The value at fraction p (0..1) of the sorted values; 0 for none.
double percentile(std::vector<double> values, double p);
// Drops the library's log lines, console included: a benchmark prints figures only.
void silenceLogs();

// Registers the settings with no password, already loaded, so a phone's "auth" succeeds.
void registerSettingsWithoutPassword();
// Starts the controller's server on a free port; its port, or 0 (with a message) when it does not come up.
quint16 startControlServer(glidex::DesktopController& controller);
// Connects, keys and authenticates a phone.
bool connectPhone(glidex::test::PhoneClient& phone, quint16 port);
void stopControlServer(glidex::DesktopController& controller);

}  // namespace bench

namespace bench {

// The CPU time the calling thread has used, in seconds.
double threadCpuSeconds();

}  // namespace bench
