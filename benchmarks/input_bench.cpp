// One phone streams "mouse_move" at full speed through the whole road: control
// server, dispatcher, the move coalescer, the control channel to the host thread
// and pointer injection on the simulated desktop. Prints the messages handled
// per second, the host's move calls per second (the coalescing ratio) and the
// latency from a phone's send to the simulated event that carries its move.
//
//   input_bench [messages=20000] [burst=1]   (burst: messages sent per turn of the event loop)
#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "app/core/services/desktop_controller.h"
#include "app/core/services/macos_control_service.h"
#include "benchmarks/bench_support.h"
#include "benchmarks/hooked_simulated_platform.h"
#include "engine/engine.h"
#include "engine/state/service_registry.h"
#include "host/host_console.h"
#include "host/host_runtime.h"
#include "tests/support/phone_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every event the host posts, stamped on the host thread before the simulated
// desktop delivers it (which moves the pointer, as the next relative move needs).
class EventStamps {
 public:
  struct Stamp {
    Clock::time_point at;
    double x;
  };
  void add(const host::platform::InputEvent& event) {
    const std::lock_guard lock(mutex_);
    stamps_.push_back({Clock::now(), event.location.x});
  }
  std::vector<Stamp> stamps() const {
    const std::lock_guard lock(mutex_);
    return stamps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Stamp> stamps_;
};

}  // namespace

int main(int argc, char** argv) {
  bench::preferOffscreenPlatform();
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  QApplication app(argc, argv);
  const int messages = bench::argOr(argc, argv, 1, 20000);
  const int burst = bench::argOr(argc, argv, 2, 1);

  bench::silenceLogs();
  host::console::setSinkForTests([](const QString&) {});

  engine::Engine engine;
  EventStamps recorder;
  std::shared_ptr<bench::HookedSimulatedPlatform> platform;
  host::HostRuntime runtime;
  runtime.start(engine, host::XdgAutostartEntry(QStringLiteral("VantorHost"), QStringLiteral("/nonexistent")), [&] {
    platform = std::make_shared<bench::HookedSimulatedPlatform>();
    return platform;
  });
  if (!platform) return 1;
  platform->onPost = [&](const host::platform::InputEvent& event) { recorder.add(event); };

  auto os = std::make_shared<glidex::MacOSControlService>(engine.messenger());
  os->mouseSensitivity.set(1.0);  // one pixel per message, so positions count messages
  engine::ServiceRegistry::instance().put<glidex::SystemControlService>(os, true);
  bench::registerSettingsWithoutPassword();

  glidex::DesktopController controller;
  const quint16 port = bench::startControlServer(controller);
  if (port == 0) return 1;
  glidex::test::PhoneClient phone;
  if (!bench::connectPhone(phone, port)) {
    std::fprintf(stderr, "the phone could not connect\n");
    return 1;
  }

  std::vector<Clock::time_point> sentAt(static_cast<std::size_t>(messages));
  const auto start = Clock::now();
  for (int i = 0; i < messages; ++i) {
    sentAt[static_cast<std::size_t>(i)] = Clock::now();
    phone.send(QStringLiteral("mouse_move"), engine::Value{{"dx", 1}, {"dy", 0}});
    if ((i + 1) % burst == 0) QCoreApplication::processEvents();
  }
  const bool all = glidex::test::waitUntil(
      [&] {
        const auto stamps = recorder.stamps();
        return !stamps.empty() && stamps.back().x >= messages;
      },
      std::chrono::seconds(60));
  const auto stamps = recorder.stamps();
  const double seconds = std::chrono::duration<double>(stamps.empty() ? Clock::now() - start
                                                                      : stamps.back().at - start)
                             .count();

  // The k-th message is delivered by the first event whose position reaches k.
  std::vector<double> latenciesUs;
  latenciesUs.reserve(sentAt.size());
  std::size_t event = 0;
  for (std::size_t k = 1; k <= sentAt.size() && event < stamps.size(); ++k) {
    while (event < stamps.size() && stamps[event].x < static_cast<double>(k)) ++event;
    if (event == stamps.size()) break;
    latenciesUs.push_back(std::chrono::duration<double, std::micro>(stamps[event].at - sentAt[k - 1]).count());
  }

  std::printf("messages: %d (bursts of %d), delivered: %zu\n", messages, burst, latenciesUs.size());
  std::printf("phone messages per second: %.0f\n", static_cast<double>(messages) / seconds);
  std::printf("host move calls per second: %.0f (%zu calls, %.1f messages per call)\n",
              static_cast<double>(stamps.size()) / seconds, stamps.size(),
              stamps.empty() ? 0.0 : static_cast<double>(messages) / static_cast<double>(stamps.size()));
  std::printf("send-to-event latency: p50 %.0f us, p99 %.0f us, max %.0f us\n", bench::percentile(latenciesUs, 0.50),
              bench::percentile(latenciesUs, 0.99), bench::percentile(latenciesUs, 1.0));

  phone.close();
  bench::stopControlServer(controller);
  runtime.stop();
  return all ? 0 : 1;
}
