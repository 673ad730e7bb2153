// Drives N phones over loopback against an in-process control server and prints
// how many encrypted messages it handles per second and the latency from a
// phone's send to the control-interface call.
//
//   control_bench [phones=4] [messagesPerPhone=5000] [inFlightPerPhone=32]
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/core/services/desktop/control_server.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/settings_controller.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/runtime_config.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"
#include "tests/support/fake_system_control.h"
#include "tests/support/phone_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts pointer moves and tells the bench which message each one was.
class TimingControl : public glidex::FakeSystemControl {
 public:
  std::function<void(double dx, double dy)> onMove;
  QCoro::Task<> moveMouse(double dx, double dy) override {
    if (onMove) onMove(dx, dy);
    co_return;
  }
};

int argOr(int argc, char** argv, int index, int fallback) {
  return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
}

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int phones = argOr(argc, argv, 1, 4);
  const int perPhone = argOr(argc, argv, 2, 5000);
  const int window = argOr(argc, argv, 3, 32);

  // Quiet: the bench prints figures only.
  glidex::Logger::setSink([](glidex::Logger::Level, const QString&) {});
  auto& registry = engine::ServiceRegistry::instance();
  auto os = std::make_shared<TimingControl>();
  registry.put<glidex::SystemControlService>(os, true);
  auto settings = std::make_shared<glidex::SettingsController>();
  registry.put<glidex::SettingsController>(settings, true);
  QCoreApplication::processEvents();
  settings->password.set(QString());
  settings->passwordState.set(glidex::SettingsController::PasswordState::Loaded);

  glidex::RuntimeConfig::current().controlPort = 0;
  glidex::DesktopController controller;
  engine::startDetached(controller.server().startServer());
  if (!glidex::test::waitUntil([&] { return controller.serverRunning.value(); })) {
    std::fprintf(stderr, "the control server did not start\n");
    return 1;
  }
  const quint16 port = controller.server().listeningPort();

  std::vector<std::unique_ptr<glidex::test::PhoneClient>> clients;
  for (int i = 0; i < phones; ++i) {
    auto phone = std::make_unique<glidex::test::PhoneClient>();
    if (!phone->connectTo(port) || !phone->handshake() || !phone->auth()) {
      std::fprintf(stderr, "phone %d could not connect\n", i);
      return 1;
    }
    clients.push_back(std::move(phone));
  }

  std::vector<std::vector<Clock::time_point>> sentAt(phones, std::vector<Clock::time_point>(perPhone));
  std::vector<int> nextToSend(phones, 0);
  std::vector<double> latenciesUs;
  latenciesUs.reserve(static_cast<std::size_t>(phones) * perPhone);

  const auto sendOne = [&](int phone) {
    const int seq = nextToSend[phone]++;
    sentAt[phone][seq] = Clock::now();
    clients[phone]->send(QStringLiteral("mouse_move"), engine::Value{{"dx", seq + 1}, {"dy", phone}});
  };
  os->onMove = [&](double dx, double dy) {
    const auto phone = static_cast<int>(dy);
    const auto seq = static_cast<int>(dx) - 1;  // a move of (0, 0) moves nothing, so ids start at 1
    if (phone < 0 || phone >= phones || seq < 0 || seq >= perPhone) return;
    latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sentAt[phone][seq]).count());
    if (nextToSend[phone] < perPhone) sendOne(phone);
  };

  const auto start = Clock::now();
  for (int phone = 0; phone < phones; ++phone) {
    for (int i = 0; i < std::min(window, perPhone); ++i) sendOne(phone);
  }
  const auto total = static_cast<std::size_t>(phones) * perPhone;
  glidex::test::waitUntil([&] { return latenciesUs.size() >= total; }, std::chrono::seconds(60));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  const std::size_t handled = latenciesUs.size();
  std::printf("phones: %d, messages: %zu of %zu, in flight per phone: %d\n", phones, handled, total, window);
  std::printf("encrypted messages handled per second: %.0f\n", static_cast<double>(handled) / seconds);
  std::printf("send-to-control-call latency: p50 %.0f us, p99 %.0f us\n", percentile(latenciesUs, 0.50),
              percentile(latenciesUs, 0.99));
  clients.clear();
  engine::startDetached(controller.stopServer());
  QCoreApplication::processEvents();
  return handled == total ? 0 : 1;
}
