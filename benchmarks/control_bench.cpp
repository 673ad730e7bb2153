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

#include "app/core/services/desktop_controller.h"
#include "benchmarks/bench_support.h"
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

}  // namespace

int main(int argc, char** argv) {
  bench::preferOffscreenPlatform();
  QApplication app(argc, argv);
  const int phones = bench::argOr(argc, argv, 1, 4);
  const int perPhone = bench::argOr(argc, argv, 2, 5000);
  const int window = bench::argOr(argc, argv, 3, 32);

  bench::silenceLogs();
  auto os = std::make_shared<TimingControl>();
  engine::ServiceRegistry::instance().put<glidex::SystemControlService>(os, true);
  bench::registerSettingsWithoutPassword();

  glidex::DesktopController controller;
  const quint16 port = bench::startControlServer(controller);
  if (port == 0) return 1;

  std::vector<std::unique_ptr<glidex::test::PhoneClient>> clients;
  for (int i = 0; i < phones; ++i) {
    auto phone = std::make_unique<glidex::test::PhoneClient>();
    if (!bench::connectPhone(*phone, port)) {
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
  std::printf("send-to-control-call latency: p50 %.0f us, p99 %.0f us\n", bench::percentile(latenciesUs, 0.50),
              bench::percentile(latenciesUs, 0.99));
  clients.clear();
  bench::stopControlServer(controller);
  return handled == total ? 0 : 1;
}
