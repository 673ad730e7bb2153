// Measures the control server's main road, end to end through the real
// program, against a lean reference server (bench::LeanReferenceServer: one
// thread, one epoll loop, the same wire work and a no-op action), in one run,
// with the phones on threads of their own:
//
//  - steady: one phone sends "mouse_move" at 1,000 messages/s; messages per
//    CPU-second of everything but the phone (the library's thread, the host
//    thread, any other), and the latency from the phone's send to the event the
//    simulated desktop is given to inject (after the control channel and the
//    host thread) or, for the reference, to its action;
//  - peak: one phone keeps a window of messages in flight; messages per second
//    and per CPU-second;
//  - handshakes: 8 phones each connect, key (handshake, reply) and get a "pong"
//    back, over and over; completed handshakes per second.
//
// The program and the reference are measured in turns, over several rounds, and
// the median of each figure is printed: on a shared machine single runs swing widely.
//
//   control_bench [steadySeconds=3] [peakMessages=20000] [handshakeSeconds=3] [rounds=3]
#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>


#include "app/core/services/desktop_controller.h"
#include "app/core/services/macos_control_service.h"
#include "benchmarks/bench_support.h"
#include "benchmarks/hooked_simulated_platform.h"
#include "benchmarks/lean_reference_server.h"
#include "engine/engine.h"
#include "engine/state/service_registry.h"
#include "host/host_console.h"
#include "host/host_runtime.h"
#include "tests/support/phone_client.h"
#include "tests/support/phone_crypto.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Moves reach the server's callback, perhaps merged: each message moves by 1, so
// the running sum tells how many messages have arrived.
struct Deliveries {
  explicit Deliveries(int count) : sentAt(count), arrivedAt(count) {}
  std::vector<SteadyClock::time_point> sentAt;
  std::vector<SteadyClock::time_point> arrivedAt;
  std::atomic<int> delivered{0};
  double sum = 0;
  void arrived(double dx) {
    sum += dx;
    const auto now = SteadyClock::now();
    int next = delivered.load();
    while (next < static_cast<int>(arrivedAt.size()) && next < sum) arrivedAt[next++] = now;
    delivered.store(next);
  }
  std::vector<double> latenciesUs() const {
    std::vector<double> out;
    for (int i = 0; i < delivered.load(); ++i) {
      out.push_back(std::chrono::duration<double, std::micro>(arrivedAt[i] - sentAt[i]).count());
    }
    return out;
  }
};

struct Figures {
  double steadyPerCpuSecond = 0;
  double steadyP50Us = 0;
  double steadyP99Us = 0;
  double peakPerSecond = 0;
  double peakPerCpuSecond = 0;
  double handshakesPerSecond = 0;
};

void sendMove(glidex::test::PhoneClient& phone) {
  phone.sendEncrypted(QStringLiteral(R"({"type":"mouse_move","data":{"dx":1,"dy":0}})"));
  phone.socket().flush();
}

// Runs a phone on its own thread while this thread's loop turns; the CPU
// seconds of the whole process but the phone's thread, from the phone being
// ready until every message arrived.
double runPhonePhase(quint16 port, Deliveries& deliveries, const std::function<void(glidex::test::PhoneClient&)>& sendAll) {
  QEventLoop loop;
  double serverCpu = 0;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  std::atomic<bool> ready{false};
  std::unique_ptr<QThread> thread(QThread::create([&] {
    glidex::test::PhoneClient phone;
    if (!bench::connectPhone(phone, port)) {
      std::fprintf(stderr, "the phone could not connect\n");
      return;
    }
    QMetaObject::invokeMethod(&loop, [&] { ready = true; }, Qt::QueuedConnection);
    while (!ready) std::this_thread::yield();
    const double processAtReady = processCpuSeconds();
    const double phoneAtReady = bench::threadCpuSeconds();
    sendAll(phone);
    while (deliveries.delivered.load() < static_cast<int>(deliveries.sentAt.size()) && deadline.isActive()) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    serverCpu = (processCpuSeconds() - processAtReady) - (bench::threadCpuSeconds() - phoneAtReady);
  }));
  QObject::connect(thread.get(), &QThread::finished, &loop, [&] { loop.quit(); });
  deadline.start(std::chrono::seconds(120));
  thread->start();
  loop.exec();
  thread->wait();
  return serverCpu;
}

// One phone that connects, keys and pings, then starts again, until told to stop.
class HandshakeLoop {
 public:
  HandshakeLoop(quint16 port, std::atomic<int>& completed, const std::atomic<bool>& stop, QEventLoop& loop)
      : url_(QStringLiteral("ws://127.0.0.1:%1/").arg(port)), completed_(completed), stop_(stop), loop_(loop) {}
  ~HandshakeLoop() {
    if (socket_) socket_->abort();
  }
  void open() {
    if (stop_) {
      loop_.quit();
      return;
    }
    crypto_ = std::make_unique<glidex::test::PhoneCrypto>();
    keyed_ = false;
    socket_ = std::make_unique<QWebSocket>();
    QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, socket_.get(),
                     [this](const QString& text) { receive(text); });
    socket_->open(url_);
  }

 private:
  void receive(const QString& text) {
    if (!keyed_) {
      const auto handshake = engine::Value::parse(text.toStdString(), nullptr, false);
      if (!handshake.is_object() || !handshake.contains("publicKey")) return;
      crypto_->agree(QByteArray::fromBase64(QByteArray::fromStdString(handshake["publicKey"].get<std::string>())));
      socket_->sendTextMessage(QStringLiteral(R"({"type":"handshake_reply","publicKey":"%1","deviceName":"Bench"})")
                                   .arg(crypto_->publicKeyBase64()));
      socket_->sendTextMessage(crypto_->encryptText(QStringLiteral(R"({"type":"ping"})")));
      keyed_ = true;
      return;
    }
    const auto plain = crypto_->decryptText(text);
    if (!plain || !plain->contains(QLatin1String("\"pong\""))) return;
    ++completed_;
    QWebSocket* done = socket_.release();
    done->abort();
    done->deleteLater();
    QTimer::singleShot(0, [this] { open(); });
  }

  QUrl url_;
  std::atomic<int>& completed_;
  const std::atomic<bool>& stop_;
  QEventLoop& loop_;
  std::unique_ptr<glidex::test::PhoneCrypto> crypto_;
  std::unique_ptr<QWebSocket> socket_;
  bool keyed_ = false;
};

double handshakesPerSecond(quint16 port, int clients, int seconds) {
  std::atomic<int> completed{0};
  std::atomic<bool> stop{false};
  std::atomic<int> running{clients};
  QEventLoop loop;
  std::vector<std::unique_ptr<QThread>> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back(QThread::create([&] {
      QEventLoop own;
      HandshakeLoop phone(port, completed, stop, own);
      QTimer giveUp;
      giveUp.setSingleShot(true);
      QObject::connect(&giveUp, &QTimer::timeout, &own, &QEventLoop::quit);
      giveUp.start(std::chrono::seconds(seconds + 5));
      phone.open();
      own.exec();
    }));
    QObject::connect(threads.back().get(), &QThread::finished, &loop, [&] {
      if (--running == 0) loop.quit();
    });
  }
  int atStart = 0;
  SteadyClock::time_point start;
  double elapsed = 0;
  int counted = 0;
  // Counted over a window after a short warm-up.
  QTimer::singleShot(std::chrono::milliseconds(300), &loop, [&] {
    atStart = completed.load();
    start = SteadyClock::now();
    QTimer::singleShot(std::chrono::seconds(seconds), &loop, [&] {
      counted = completed.load() - atStart;
      elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
      stop = true;
    });
  });
  for (auto& thread : threads) thread->start();
  loop.exec();
  for (auto& thread : threads) thread->wait();
  return elapsed > 0 ? counted / elapsed : 0;
}

Figures measure(quint16 port, std::function<void(double, double)>& onMove, int steadySeconds, int peakMessages,
                int handshakeSeconds) {
  Figures figures;
  {
    const int count = steadySeconds * 1000;
    Deliveries steady(count);
    onMove = [&](double dx, double) { steady.arrived(dx); };
    const double cpu = runPhonePhase(port, steady, [&](glidex::test::PhoneClient& phone) {
      const auto start = SteadyClock::now();
      for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
        steady.sentAt[i] = SteadyClock::now();
        sendMove(phone);
      }
    });
    const auto latencies = steady.latenciesUs();
    figures.steadyPerCpuSecond = cpu > 0 ? steady.delivered.load() / cpu : 0;
    figures.steadyP50Us = bench::percentile(latencies, 0.50);
    figures.steadyP99Us = bench::percentile(latencies, 0.99);
  }
  {
    constexpr int kWindow = 64;
    Deliveries peak(peakMessages);
    onMove = [&](double dx, double) { peak.arrived(dx); };
    SteadyClock::time_point start;
    const double cpu = runPhonePhase(port, peak, [&](glidex::test::PhoneClient& phone) {
      start = SteadyClock::now();
      for (int i = 0; i < peakMessages; ++i) {
        while (i - peak.delivered.load() >= kWindow) std::this_thread::yield();
        peak.sentAt[i] = SteadyClock::now();
        sendMove(phone);
      }
    });
    const int delivered = peak.delivered.load();
    const double seconds =
        delivered > 0 ? std::chrono::duration<double>(peak.arrivedAt[delivered - 1] - start).count() : 0;
    figures.peakPerSecond = seconds > 0 ? delivered / seconds : 0;
    figures.peakPerCpuSecond = cpu > 0 ? delivered / cpu : 0;
  }
  onMove = nullptr;
  figures.handshakesPerSecond = handshakesPerSecond(port, 8, handshakeSeconds);
  return figures;
}

Figures median(const std::vector<Figures>& rounds) {
  const auto of = [&](double Figures::*field) {
    std::vector<double> values;
    for (const Figures& round : rounds) values.push_back(round.*field);
    return bench::percentile(values, 0.5);
  };
  Figures out;
  for (double Figures::*field : {&Figures::steadyPerCpuSecond, &Figures::steadyP50Us, &Figures::steadyP99Us,
                                 &Figures::peakPerSecond, &Figures::peakPerCpuSecond, &Figures::handshakesPerSecond}) {
    out.*field = of(field);
  }
  return out;
}

void printRow(const char* name, double program, double baseline, const char* unit) {
  std::printf("%-38s %12.0f %12.0f %8.2f  %s\n", name, program, baseline, baseline > 0 ? program / baseline : 0.0, unit);
}

}  // namespace

int main(int argc, char** argv) {
  bench::preferOffscreenPlatform();
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  QApplication app(argc, argv);
  const int steadySeconds = bench::argOr(argc, argv, 1, 3);
  const int peakMessages = bench::argOr(argc, argv, 2, 20000);
  const int handshakeSeconds = bench::argOr(argc, argv, 3, 3);
  const int rounds = bench::argOr(argc, argv, 4, 3);

  bench::silenceLogs();
  host::console::setSinkForTests([](const QString&) {});

  // The program: the library on this thread, the host on its own with the
  // simulated desktop, the control channel between them.
  engine::Engine engine;
  std::shared_ptr<bench::HookedSimulatedPlatform> platform;
  host::HostRuntime runtime;
  runtime.start(engine, host::XdgAutostartEntry(QStringLiteral("VantorHost"), QStringLiteral("/nonexistent")), [&] {
    platform = std::make_shared<bench::HookedSimulatedPlatform>();
    return platform;
  });
  auto os = std::make_shared<glidex::MacOSControlService>(engine.messenger());
  os->mouseSensitivity.set(1.0);  // one pixel per message, so positions count messages
  // Not permanent: it must go before the engine whose messenger it talks through.
  engine::ServiceRegistry::instance().put<glidex::SystemControlService>(os);
  bench::registerSettingsWithoutPassword();

  glidex::DesktopController controller;
  const quint16 programPort = bench::startControlServer(controller);
  if (programPort == 0 || !platform) return 1;
  // Moves reach the desktop as absolute positions: the step from the last one
  // is what the phones sent since.
  std::function<void(double dx, double dy)> programMove;
  double lastX = 0;
  std::atomic<bool> seen{false};
  platform->onPost = [&](const host::platform::InputEvent& event) {
    if (event.type != host::platform::EventType::MouseMoved) return;
    const double dx = seen ? event.location.x - lastX : 0;
    lastX = event.location.x;
    seen = true;
    if (programMove && dx > 0) programMove(dx, 0);
  };

  bench::LeanReferenceServer reference;
  const quint16 referencePort = reference.start();
  if (referencePort == 0) return 1;

  // A first move puts the pointer where the counting starts.
  {
    glidex::test::PhoneClient phone;
    if (!bench::connectPhone(phone, programPort)) return 1;
    sendMove(phone);
    glidex::test::waitUntil([&] { return seen.load(); });
  }

  std::vector<Figures> programRounds;
  std::vector<Figures> referenceRounds;
  for (int round = 0; round < rounds; ++round) {
    programRounds.push_back(measure(programPort, programMove, steadySeconds, peakMessages, handshakeSeconds));
    referenceRounds.push_back(measure(referencePort, reference.onMove, steadySeconds, peakMessages, handshakeSeconds));
  }
  const Figures program = median(programRounds);
  const Figures lean = median(referenceRounds);

  std::printf("medians of %d rounds, program vs the lean reference in turns\n%-38s %12s %12s %8s\n", rounds, "",
              "program", "reference", "ratio");
  printRow("messages per CPU-second at 1,000/s", program.steadyPerCpuSecond, lean.steadyPerCpuSecond,
           "msg/CPU-s (target ratio >= 0.6)");
  printRow("send-to-event p50 at 1,000/s", program.steadyP50Us, lean.steadyP50Us, "us");
  printRow("send-to-event p99 at 1,000/s", program.steadyP99Us, lean.steadyP99Us, "us (target program < 1000)");
  printRow("messages per second at peak", program.peakPerSecond, lean.peakPerSecond, "msg/s");
  printRow("messages per CPU-second at peak", program.peakPerCpuSecond, lean.peakPerCpuSecond, "msg/CPU-s");
  printRow("handshakes per second, 8 phones", program.handshakesPerSecond, lean.handshakesPerSecond,
           "1/s (target ratio >= 0.8)");
  for (int round = 0; round < rounds; ++round) {
    std::printf("round %d: steady msg/CPU-s %.0f / %.0f, p99 %.0f / %.0f us, handshakes/s %.0f / %.0f\n", round + 1,
                programRounds[round].steadyPerCpuSecond, referenceRounds[round].steadyPerCpuSecond,
                programRounds[round].steadyP99Us, referenceRounds[round].steadyP99Us,
                programRounds[round].handshakesPerSecond, referenceRounds[round].handshakesPerSecond);
  }
  bench::stopControlServer(controller);
  reference.stop();
  engine::ServiceRegistry::instance().remove<glidex::SystemControlService>();
  runtime.stop();
  return 0;
}
