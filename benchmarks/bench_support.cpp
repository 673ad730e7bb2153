/*
 * Holds the helpers the benchmarks share: argument and percentile handling, log silencing, and
 * control-server setup. startControlServer sets port 0 so the system picks a free port, waits
 * until the controller reports it running, and returns the bound port. connectPhone then runs a
 * client through connect, handshake and auth in turn.
 */
#include "benchmarks/bench_support.h"

#include <QCoreApplication>
#include <ctime>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/core/services/desktop/control_server.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/settings_controller.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/runtime_config.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"
#include "tests/support/phone_client.h"

namespace bench {

void preferOffscreenPlatform() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

int argOr(int argc, char** argv, int index, int fallback) {
  // atoi gives 0 for text that is not a number, and anything below 1 becomes 1, so "abc", "0" and
  // "-5" all give 1.
  return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  // The index is rounded down: with 5 values, p 0.5 picks index 2, the median, and p 1.0 picks the
  // largest. nth_element puts that value in place without sorting the rest of the copy.
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

void silenceLogs() {
  glidex::Logger::setSink({});
  glidex::Logger::setConsoleEnabled(false);
}

void registerSettingsWithoutPassword() {
  auto settings = std::make_shared<glidex::SettingsController>();
  engine::ServiceRegistry::instance().put<glidex::SettingsController>(settings, true);
  // Let its own load of the stored password run first, so it cannot overwrite ours.
  QCoreApplication::processEvents();
  settings->password.set(QString());
  settings->passwordState.set(glidex::SettingsController::PasswordState::Loaded);
}

quint16 startControlServer(glidex::DesktopController& controller) {
  glidex::RuntimeConfig::current().controlPort = 0;
  engine::startDetached(controller.server().startServer());
  if (!glidex::test::waitUntil([&] { return controller.serverRunning.value(); })) {
    std::fprintf(stderr, "the control server did not start\n");
    return 0;
  }
  return controller.server().listeningPort();
}

bool connectPhone(glidex::test::PhoneClient& phone, quint16 port) {
  // The checks short-circuit, so a failed connect skips the handshake and auth.
  return phone.connectTo(port) && phone.handshake() && phone.auth();
}

void stopControlServer(glidex::DesktopController& controller) {
  engine::startDetached(controller.stopServer());
  QCoreApplication::processEvents();
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // For example, 2 s and 500000000 ns give 2.5.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace bench
