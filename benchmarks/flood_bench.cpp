// What strangers on the network can make the running program spend, and what
// they can keep a phone from.
//
// The real program runs on loopback (its own process, as a user runs it); many
// loopback addresses (127.x.y.z) stand for many machines. Each scenario starts
// a program of its own, is bounded in time, and prints its figures beside their
// targets:
//
//   mixed     30 connections from 30 addresses, each reconnecting as soon as it
//             is let go, send handshake replies, undecryptable text and commands
//             they are not allowed for 15 s: an authenticated phone's reply
//             latency (quiet, then under the flood), how long a new phone takes
//             to get in, the program's memory growth and the log bytes written.
//   pings     4 connections on the control port (key exchange done, no "auth")
//             and 4 on the stream port (no token) send 125-byte WebSocket ping
//             frames as fast as the program takes them for 10 s: the program's
//             memory growth and an authenticated phone's ping p99 meanwhile.
//   password  260 addresses each complete the key exchange, send five wrong
//             "auth" and leave after 50 ms; then the time a phone with the right
//             password takes to get "auth_success" (given up at 130 s).
//   log       5,000 addresses open connections that the program logs, for 30 s:
//             the log bytes written.
//   held      40 authenticated connections each send the first 15 MiB of a
//             16-MiB binary message and hold it: the program's memory growth.
//
//   flood_bench [mixed|pings|password|log|held ...]     (none: all, in this order)
//
// Run it under scripts/with-test-session.sh (the program reads its keyring).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "benchmarks/bench_support.h"
#include "benchmarks/raw_loopback_client.h"
#include "engine/channels/value.h"
#include "tests/support/phone_client.h"
#include "tests/support/phone_crypto.h"
#include "tests/support/private_keyring.h"
#include "tests/support/program_under_test.h"
#include "tests/support/raw_web_socket_peer.h"

namespace {

using bench::RawLoopbackClient;
using glidex::test::PhoneClient;
using glidex::test::PhoneCrypto;
using glidex::test::ProgramUnderTest;
using glidex::test::RawWebSocketPeer;
using glidex::test::waitUntil;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kMiB = 1024.0 * 1024.0;
// A flood that makes the program grow past this is stopped early: the machine is shared.
constexpr qint64 kRssCeiling = qint64{2} * 1024 * 1024 * 1024;

double millisSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Runs the event loop for the given time.
void runEventsFor(std::chrono::milliseconds duration) { waitUntil([] { return false; }, duration); }

// Resident memory of a process in bytes, from /proc; 0 when unreadable.
qint64 residentBytes(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
  }
  return 0;
}

struct FloodCounts {
  std::atomic<long long> connections{0};
  std::atomic<long long> messages{0};
};

// One stranger's connection, made again whenever the program lets it go. It
// keys like a phone, then writes a burst of messages each time its last burst
// has left: undecryptable text, encrypted commands it may not send, and (last)
// another handshake reply.
class Stranger : public QObject {
 public:
  Stranger(quint16 port, QString address, FloodCounts& counts)
      : port_(port), address_(std::move(address)), counts_(counts) {}
  ~Stranger() override {
    if (socket_) socket_->disconnect(this);
  }

  void start() {
    socket_ = std::make_unique<QTcpSocket>();
    received_.clear();
    upgraded_ = false;
    keyed_ = false;
    crypto_ = PhoneCrypto();
    QTcpSocket* socket = socket_.get();
    socket->bind(QHostAddress(address_), 0);
    QObject::connect(socket, &QTcpSocket::connected, this, [socket] {
      socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    });
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this] {
      if (keyed_ && socket_->bytesToWrite() == 0) writeBurst();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { restartSoon(); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { restartSoon(); });
    socket->connectToHost(QHostAddress::LocalHost, port_);
    ++counts_.connections;
  }

 private:
  void restartSoon() {
    if (restarting_) return;
    restarting_ = true;
    QTimer::singleShot(0, this, [this] {
      restarting_ = false;
      if (socket_) {
        socket_->disconnect(this);
        socket_.release()->deleteLater();
      }
      start();
    });
  }

  void read() {
    received_ += socket_->readAll();
    if (!upgraded_) {
      const qsizetype end = received_.indexOf("\r\n\r\n");
      if (end < 0) return;
      upgraded_ = received_.startsWith("HTTP/1.1 101");
      received_.remove(0, end + 4);
      if (!upgraded_) return;
    }
    if (keyed_) {
      received_.clear();  // the program's close frame and pongs: nothing to read in them
      return;
    }
    // The program's first frame (unmasked) is its handshake.
    if (received_.size() < 2) return;
    const auto* bytes = reinterpret_cast<const uchar*>(received_.constData());
    qsizetype header = 2;
    quint64 length = bytes[1] & 0x7F;
    if (length == 126) {
      if (received_.size() < 4) return;
      length = qFromBigEndian<quint16>(bytes + 2);
      header = 4;
    }
    if (received_.size() < header + static_cast<qsizetype>(length)) return;
    const auto handshake =
        engine::Value::parse(received_.mid(header, static_cast<qsizetype>(length)).toStdString(), nullptr, false);
    received_.clear();
    if (!handshake.is_object() || !handshake.contains("publicKey") || !handshake["publicKey"].is_string()) return;
    crypto_.agree(QByteArray::fromBase64(QByteArray::fromStdString(handshake["publicKey"].get<std::string>())));
    keyed_ = true;
    writeBurst();
  }

  QByteArray handshakeReply() const {
    return QStringLiteral(R"({"type":"handshake_reply","publicKey":"%1","deviceName":"Stranger"})")
        .arg(crypto_.publicKeyBase64())
        .toUtf8();
  }

  void writeBurst() {
    static const QByteArray garbage = "AAAAAAAAAAAAAAAAAAAAAA==:" + QByteArray(96, 'B');
    QByteArray burst = RawWebSocketPeer::frame(RawWebSocketPeer::Text, handshakeReply());
    int messages = 1;
    for (int i = 0; i < 20; ++i) {
      burst += RawWebSocketPeer::frame(RawWebSocketPeer::Text, garbage);
      burst += RawWebSocketPeer::frame(
          RawWebSocketPeer::Text,
          crypto_.encryptText(QStringLiteral(R"({"type":"mouse_click","data":{"button":"left"}})")).toUtf8());
      messages += 2;
    }
    socket_->write(burst);
    counts_.messages += messages;
  }

  quint16 port_;
  QString address_;
  FloodCounts& counts_;
  std::unique_ptr<QTcpSocket> socket_;
  QByteArray received_;
  PhoneCrypto crypto_;
  bool upgraded_ = false;
  bool keyed_ = false;
  bool restarting_ = false;
};

// Pings at a steady pace for the given time, or until betweenPings says stop;
// the reply latencies in milliseconds (a ping that gets no answer within 2 s counts as 2 s).
std::vector<double> pingLatencies(PhoneClient& phone, std::chrono::milliseconds duration,
                                  const std::function<bool()>& betweenPings = {}) {
  std::vector<double> latencies;
  const auto end = SteadyClock::now() + duration;
  while (SteadyClock::now() < end) {
    const auto sent = SteadyClock::now();
    phone.send(QStringLiteral("ping"));
    phone.waitFor(QStringLiteral("pong"), 2s);
    latencies.push_back(millisSince(sent));
    if (betweenPings && !betweenPings()) break;
    waitUntil([&] { return SteadyClock::now() >= sent + 20ms; }, 20ms);
  }
  return latencies;
}

// A new phone connecting, keying and authenticating; milliseconds, retrying a
// refused connection until 10 s have passed (then 10 s).
double newPhoneMillis(quint16 port) {
  const auto start = SteadyClock::now();
  while (SteadyClock::now() - start < 10s) {
    PhoneClient phone;
    if (phone.connectTo(port, 2s) && phone.handshake(QStringLiteral("Newcomer"), 2s) && phone.auth(std::nullopt, 5s)) {
      return millisSince(start);
    }
  }
  return 10'000;
}

// Starts the program (its log captured); false, with a message, when it does not come up.
bool startProgram(ProgramUnderTest& program) {
  program.captureLog();
  if (!program.start() || !program.waitForControlPort()) {
    std::fprintf(stderr, "the program did not start\n");
    return false;
  }
  return true;
}

bool connectPhone(PhoneClient& phone, quint16 port) {
  if (phone.connectTo(port, 10s) && phone.handshake(QStringLiteral("Bench Phone"), 10s) && phone.auth(std::nullopt, 15s)) {
    return true;
  }
  std::fprintf(stderr, "the phone could not authenticate\n");
  return false;
}

// The loopback address number `index` of a block: 127.<block>.<index / 250>.<1 + index % 250>.
QString loopbackAddress(int block, int index) {
  return QStringLiteral("127.%1.%2.%3").arg(block).arg(index / 250).arg(1 + index % 250);
}

// Runs `setUp` on a thread of its own, then that thread's events until stop();
// what setUp made is destroyed on that thread.
class FloodThread {
 public:
  using Objects = std::vector<std::unique_ptr<QObject>>;
  explicit FloodThread(std::function<Objects()> setUp) {
    thread_.reset(QThread::create([this, setUp = std::move(setUp)] {
      QEventLoop loop;
      Objects objects = setUp();
      while (!stop_) loop.processEvents(QEventLoop::AllEvents, 50);
      objects.clear();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }));
    thread_->start();
  }
  ~FloodThread() { stop(); }
  FloodThread(const FloodThread&) = delete;
  FloodThread& operator=(const FloodThread&) = delete;
  void stop() {
    stop_ = true;
    thread_->wait();
  }

 private:
  std::atomic<bool> stop_{false};
  std::unique_ptr<QThread> thread_;
};

void printLatencies(const char* label, const std::vector<double>& values, const char* note = "") {
  std::printf("  %-44s median %8.2f ms   p99 %8.2f ms   max %8.2f ms%s\n", label, bench::percentile(values, 0.5),
              bench::percentile(values, 0.99), bench::percentile(values, 1.0), note);
}

// ---- mixed ----

bool runMixed() {
  constexpr int floodSeconds = 15;
  constexpr int connections = 30;
  constexpr int addresses = 30;
  ProgramUnderTest program;
  if (!startProgram(program)) return false;
  const quint16 port = program.controlPort();
  const qint64 pid = program.process().processId();

  PhoneClient phone;
  if (!connectPhone(phone, port)) return false;
  const std::vector<double> quiet = pingLatencies(phone, 3s);
  const qint64 rssBefore = residentBytes(pid);
  const qsizetype logBefore = program.output().toUtf8().size();

  FloodCounts counts;
  auto flood = std::make_unique<FloodThread>([&] {
    FloodThread::Objects strangers;
    for (int i = 0; i < connections; ++i) {
      auto stranger = std::make_unique<Stranger>(port, QStringLiteral("127.0.0.%1").arg(2 + i % addresses), counts);
      stranger->start();
      strangers.push_back(std::move(stranger));
    }
    return strangers;
  });

  qint64 rssPeak = rssBefore;
  std::vector<double> newcomers;
  QElapsedTimer sinceNewcomer;
  sinceNewcomer.start();
  const std::vector<double> flooded = pingLatencies(phone, std::chrono::seconds(floodSeconds), [&] {
    rssPeak = std::max(rssPeak, residentBytes(pid));
    if (sinceNewcomer.elapsed() >= 3000) {
      newcomers.push_back(newPhoneMillis(port));
      sinceNewcomer.restart();
    }
    return true;
  });
  flood.reset();
  rssPeak = std::max(rssPeak, residentBytes(pid));
  const qsizetype logAfter = program.output().toUtf8().size();
  const bool alive = program.process().state() == QProcess::Running;
  program.stop();

  std::printf("mixed: %d connections from %d addresses for %d s: %lld connections made, %lld messages sent\n",
              connections, addresses, floodSeconds, counts.connections.load(), counts.messages.load());
  printLatencies("phone ping->pong, quiet", quiet);
  printLatencies("phone ping->pong, under the flood", flooded, "   (target p99 < 100 ms)");
  std::printf("  %-44s median %8.2f ms   max %8.2f ms   (%zu phones)\n", "new phone in (connect, key, auth)",
              bench::percentile(newcomers, 0.5), bench::percentile(newcomers, 1.0), newcomers.size());
  std::printf("  program RSS growth: %.2f MiB (target < 16 MiB)\n", static_cast<double>(rssPeak - rssBefore) / kMiB);
  std::printf("  log written: %.2f KiB (target < 64 KiB)\n", static_cast<double>(logAfter - logBefore) / 1024.0);
  return alive;
}

// ---- pings ----

// Keeps its connection (made again when let go) full of ping frames from the
// moment the program would take a message: after the key exchange on the
// control port, right after the upgrade on the stream port.
class PingFlooder : public QObject {
 public:
  PingFlooder(const QString& address, quint16 port, bool keyExchange, std::atomic<long long>& frames,
              std::atomic<long long>& connections)
      : client_(address, port, RawLoopbackClient::Steps{keyExchange, false, std::nullopt}),
        ready_(keyExchange ? RawLoopbackClient::Stage::Keyed : RawLoopbackClient::Stage::Upgraded),
        frames_(frames),
        connections_(connections) {
    client_.onStage = [this](RawLoopbackClient::Stage stage) {
      if (stage == ready_) pump();
      if (stage == RawLoopbackClient::Stage::Closed) QTimer::singleShot(10ms, this, [this] { reopen(); });
    };
    client_.onWritten = [this] {
      if (client_.stage() == ready_) pump();
    };
    reopen();
  }

 private:
  static constexpr int kFramesPerBatch = 512;
  static constexpr qint64 kQueued = 256 * 1024;

  static const QByteArray& batch() {
    static const QByteArray frames = [] {
      const QByteArray one = RawWebSocketPeer::frame(static_cast<RawWebSocketPeer::Opcode>(0x9), QByteArray(125, 'p'));
      return one.repeated(kFramesPerBatch);
    }();
    return frames;
  }

  void reopen() {
    ++connections_;
    client_.open();
  }

  void pump() {
    for (int i = 0; i < 8 && client_.bytesToWrite() < kQueued && client_.stage() == ready_; ++i) {
      client_.write(batch());
      frames_ += kFramesPerBatch;
    }
  }

  RawLoopbackClient client_;
  RawLoopbackClient::Stage ready_;
  std::atomic<long long>& frames_;
  std::atomic<long long>& connections_;
};

bool runPings() {
  constexpr auto kFlood = 10s;
  constexpr int kPerPort = 4;
  ProgramUnderTest program;
  if (!program.writeDialogScript(R"({"alerts": ["neutral"]})")) return false;  // screen consent: Always Allow
  if (!startProgram(program)) return false;
  const quint16 port = program.controlPort();
  const qint64 pid = program.process().processId();
  PhoneClient phone;
  if (!connectPhone(phone, port)) return false;

  // The stream port listens from the first screen grant on.
  phone.send(QStringLiteral("screen_start"));
  const auto ready = phone.waitFor(QStringLiteral("screen_ready"), 15s);
  const auto streamPort = static_cast<quint16>(ready ? ready->value("port", 0) : 0);
  if (!streamPort) std::fprintf(stderr, "no screen grant: the stream port is left out\n");
  phone.send(QStringLiteral("screen_stop"));

  const std::vector<double> quiet = pingLatencies(phone, 2s);
  const qint64 rssBefore = residentBytes(pid);
  std::atomic<long long> frames{0};
  std::atomic<long long> connections{0};
  auto flood = std::make_unique<FloodThread>([&] {
    FloodThread::Objects flooders;
    for (int i = 0; i < kPerPort; ++i) {
      flooders.push_back(std::make_unique<PingFlooder>(loopbackAddress(3, i), port, true, frames, connections));
      if (streamPort) {
        flooders.push_back(std::make_unique<PingFlooder>(loopbackAddress(4, i), streamPort, false, frames, connections));
      }
    }
    return flooders;
  });
  const auto floodStart = SteadyClock::now();
  qint64 rssPeak = rssBefore;
  bool ceilingReached = false;
  const std::vector<double> flooded = pingLatencies(phone, kFlood, [&] {
    rssPeak = std::max(rssPeak, residentBytes(pid));
    ceilingReached = rssPeak - rssBefore > kRssCeiling;
    return !ceilingReached;
  });
  const double floodSeconds = millisSince(floodStart) / 1000.0;
  flood.reset();
  rssPeak = std::max(rssPeak, residentBytes(pid));
  const bool alive = program.process().state() == QProcess::Running;
  program.stop();

  std::printf("pings: %d connections on the control port (keyed, no \"auth\") and %d on the stream port (no token), "
              "125-byte ping frames for %.1f s: %.1f MiB of frames queued, %lld connections made\n",
              kPerPort, streamPort ? kPerPort : 0, floodSeconds, static_cast<double>(frames.load()) * 131 / kMiB,
              connections.load());
  printLatencies("phone ping->pong, quiet", quiet);
  printLatencies("phone ping->pong, under the ping flood", flooded, "   (target p99 < 100 ms)");
  std::printf("  program RSS growth: %s%.2f MiB (target < 32 MiB)%s\n", ceilingReached ? "over " : "",
              static_cast<double>(rssPeak - rssBefore) / kMiB,
              ceilingReached ? "  -- the flood was stopped early at the 2-GiB ceiling" : "");
  return alive;
}

// ---- password ----

// The key the program's settings keep the password under in the keyring.
const QString kPasswordKey = QStringLiteral("nlnyle_dhpnpa_hgvrfqea");
const QString kRightPassword = QStringLiteral("right horse battery");

// Guessers from many addresses, a few at a time: each keys, sends five wrong
// "auth" at once and leaves 50 ms later. A connection the program turns away
// before the key exchange is tried again, up to three times.
class GuesserCrowd {
 public:
  GuesserCrowd(quint16 port, int addresses, int atOnce) : port_(port), addresses_(addresses), atOnce_(atOnce) {}

  // Runs them all; false when they were not all done within the limit.
  bool run(std::chrono::milliseconds limit) {
    while (started_ < atOnce_ && started_ < addresses_) startNext();
    return waitUntil([&] { return done_ == addresses_; }, limit);
  }
  int guessed() const { return guessed_; }

 private:
  void startNext() {
    const int index = started_++;
    auto client = std::make_shared<RawLoopbackClient>(loopbackAddress(5, index), port_,
                                                      RawLoopbackClient::Steps{true, false, std::nullopt});
    auto tries = std::make_shared<int>(1);
    std::weak_ptr<RawLoopbackClient> weak = client;
    client->onStage = [this, weak, tries](RawLoopbackClient::Stage stage) {
      const auto self = weak.lock();
      if (!self) return;
      if (stage == RawLoopbackClient::Stage::Keyed) {
        for (int i = 0; i < 5; ++i) {
          self->sendEncrypted(QStringLiteral(R"({"type":"auth","data":{"password":"guess %1"}})").arg(i));
        }
        ++guessed_;
        QTimer::singleShot(50ms, self.get(), [self] { self->abort(); });
      } else if (stage == RawLoopbackClient::Stage::Closed) {
        const bool keyed = self->property("keyed").toBool();
        if (!keyed && (*tries)++ < 3) {
          QTimer::singleShot(100ms, self.get(), [self] { self->open(); });
          return;
        }
        finish(self);
      }
      if (stage == RawLoopbackClient::Stage::Keyed) self->setProperty("keyed", true);
    };
    live_.push_back(client);
    client->open();
  }

  void finish(const std::shared_ptr<RawLoopbackClient>& client) {
    ++done_;
    // Released from the event loop: the client is inside its own signal now.
    QTimer::singleShot(0, &context_, [this, client] {
      std::erase(live_, client);
      if (started_ < addresses_) startNext();
    });
  }

  quint16 port_;
  int addresses_;
  int atOnce_;
  int started_ = 0;
  int done_ = 0;
  int guessed_ = 0;
  std::vector<std::shared_ptr<RawLoopbackClient>> live_;
  QObject context_;  // the releases still queued go with the crowd
};

bool runPassword() {
  constexpr int kGuessers = 260;
  constexpr auto kGiveUp = 130s;
  glidex::test::PrivateKeyring keyring;
  if (!keyring.startBus() || !keyring.startKeyring() || !keyring.write(kPasswordKey, kRightPassword)) {
    std::fprintf(stderr, "the private keyring did not start or take the password\n");
    return false;
  }
  ProgramUnderTest program;
  program.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
  if (!startProgram(program)) return false;
  const quint16 port = program.controlPort();

  const auto guessStart = SteadyClock::now();
  GuesserCrowd crowd(port, kGuessers, 16);
  const bool allDone = crowd.run(60s);
  const double guessSeconds = millisSince(guessStart) / 1000.0;

  // The right password, from an address none of them used.
  const auto start = SteadyClock::now();
  std::optional<double> closedAt;  // outlives the phone, whose socket may report its close as it goes
  PhoneClient phone;
  QObject::connect(&phone.socket(), &QWebSocket::disconnected, &phone, [&] { closedAt = millisSince(start) / 1000.0; });
  bool in = false;
  if (phone.connectTo(port, 10s) && phone.handshake(QStringLiteral("Owner"), 10s)) {
    while (!in && phone.isConnected() && SteadyClock::now() - start < kGiveUp) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kGiveUp - (SteadyClock::now() - start));
      in = phone.auth(kRightPassword, std::max(left, 1ms));
      if (!in) runEventsFor(300ms);
    }
  }
  const double seconds = millisSince(start) / 1000.0;
  const bool alive = program.process().state() == QProcess::Running;
  program.stop();

  std::printf("password: %d of %d addresses keyed, sent five wrong \"auth\" and left after 50 ms, in %.1f s%s\n",
              crowd.guessed(), kGuessers, guessSeconds, allDone ? "" : " (not all were done within 60 s)");
  if (in) {
    std::printf("  right password to \"auth_success\": %.2f s (target < 5 s)\n", seconds);
  } else if (closedAt) {
    std::printf("  right password to \"auth_success\": none; the program closed the connection after %.1f s (target < 5 s)\n",
                *closedAt);
  } else {
    std::printf("  right password to \"auth_success\": none; gave up at %.0f s (target < 5 s)\n", seconds);
  }
  return alive;
}

// ---- log ----

bool runLog() {
  constexpr int kAddresses = 5000;
  constexpr int kAtOnce = 64;
  constexpr auto kFlood = 30s;
  ProgramUnderTest program;
  if (!startProgram(program)) return false;
  const quint16 port = program.controlPort();
  runEventsFor(500ms);
  const QByteArray before = program.output().toUtf8();

  // Each connection upgrades, sends a text frame that is no handshake reply, and
  // goes (or is let go); the next one comes from the next address, round and round.
  const QByteArray garbage = RawWebSocketPeer::frame(RawWebSocketPeer::Text, "not a handshake reply");
  const auto end = SteadyClock::now() + kFlood;
  int nextAddress = 0;
  long long made = 0;
  std::vector<std::unique_ptr<RawLoopbackClient>> clients;
  std::function<void(RawLoopbackClient&)> next = [&](RawLoopbackClient& client) {
    client.onStage = [&, raw = &client](RawLoopbackClient::Stage stage) {
      if (stage == RawLoopbackClient::Stage::Upgraded) {
        raw->write(garbage);
        QTimer::singleShot(20ms, raw, [raw] { raw->abort(); });
      } else if (stage == RawLoopbackClient::Stage::Closed && SteadyClock::now() < end) {
        QTimer::singleShot(0, raw, [&, raw] {
          const std::size_t slot = static_cast<std::size_t>(std::find_if(clients.begin(), clients.end(),
                                                                         [raw](const auto& c) { return c.get() == raw; }) -
                                                            clients.begin());
          clients[slot]->deleteLater();
          clients[slot].release();
          clients[slot] = std::make_unique<RawLoopbackClient>(loopbackAddress(20, nextAddress++ % kAddresses), port,
                                                              RawLoopbackClient::Steps{});
          next(*clients[slot]);
        });
      }
    };
    QTimer::singleShot(1s, &client, [raw = &client] { raw->abort(); });  // none lingers
    ++made;
    client.open();
  };
  for (int i = 0; i < kAtOnce; ++i) {
    clients.push_back(
        std::make_unique<RawLoopbackClient>(loopbackAddress(20, nextAddress++ % kAddresses), port, RawLoopbackClient::Steps{}));
    next(*clients.back());
  }
  waitUntil([&] { return SteadyClock::now() >= end; }, kFlood + 1s);
  for (auto& client : clients) client->onStage = {};
  clients.clear();
  runEventsFor(2s);  // the lines about the last ones
  const QByteArray after = program.output().toUtf8();
  const bool alive = program.process().state() == QProcess::Running;
  program.stop();

  const QByteArray written = after.mid(before.size());
  std::printf("log: %lld connections from %d addresses (127.20.y.z) in %lld s, each upgraded, sent a text frame "
              "and left\n",
              made, static_cast<int>(std::min<long long>(made, kAddresses)),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kFlood).count()));
  std::printf("  log written: %.2f KiB in %lld lines (target < 64 KiB)\n", static_cast<double>(written.size()) / 1024.0,
              static_cast<long long>(written.count('\n')));
  return alive;
}

// ---- held ----

bool runHeld() {
  constexpr int kConnections = 40;
  constexpr qint64 kAnnounced = 16 * 1024 * 1024;
  constexpr qint64 kSent = 15 * 1024 * 1024;
  static constexpr qint64 kPiece = 1024 * 1024;
  ProgramUnderTest program;
  if (!startProgram(program)) return false;
  const quint16 port = program.controlPort();
  const qint64 pid = program.process().processId();

  // Those turned away before "auth_success" (all the waiting places taken) come again.
  std::vector<std::unique_ptr<RawLoopbackClient>> clients;
  std::vector<int> tries(kConnections, 1);
  std::vector<char> signedIn(kConnections, 0);
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<RawLoopbackClient>(loopbackAddress(30, i), port,
                                                          RawLoopbackClient::Steps{true, true, std::nullopt}));
    RawLoopbackClient* client = clients.back().get();
    client->onStage = [client, &tries, &signedIn, i](RawLoopbackClient::Stage stage) {
      if (stage == RawLoopbackClient::Stage::Authenticated) signedIn[i] = 1;
      if (stage != RawLoopbackClient::Stage::Closed || signedIn[i] || tries[i] >= 20) return;
      ++tries[i];
      QTimer::singleShot(200ms, client, [client] { client->open(); });
    };
    client->open();
  }
  const auto authenticated = [&] {
    return static_cast<int>(std::count_if(clients.begin(), clients.end(), [](const auto& client) {
      return client->stage() == RawLoopbackClient::Stage::Authenticated;
    }));
  };
  waitUntil([&] { return authenticated() == kConnections; }, 30s);
  const int in = authenticated();
  runEventsFor(500ms);
  const qint64 rssBefore = residentBytes(pid);

  // One masked frame announcing 16 MiB, of which 15 MiB go out, a piece at a
  // time as each socket hands the last one on.
  const QByteArray frame =
      RawWebSocketPeer::frame(RawWebSocketPeer::Binary, QByteArray(kSent, 'h'), true, static_cast<quint64>(kAnnounced));
  std::vector<qint64> offsets(clients.size(), 0);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    RawLoopbackClient& client = *clients[i];
    auto feed = [&client, &frame, &offsets, i] {
      while (client.stage() == RawLoopbackClient::Stage::Authenticated && offsets[i] < frame.size() &&
             client.bytesToWrite() < kPiece) {
        client.write(frame.mid(offsets[i], kPiece));
        offsets[i] += std::min<qint64>(kPiece, frame.size() - offsets[i]);
      }
    };
    client.onWritten = feed;
    feed();
  }
  qint64 rssPeak = rssBefore;
  const auto allSent = [&] {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const bool open = clients[i]->stage() == RawLoopbackClient::Stage::Authenticated;
      if (open && (offsets[i] < frame.size() || clients[i]->bytesToWrite() > 0)) return false;
    }
    return true;
  };
  const bool sent = waitUntil(
      [&] {
        rssPeak = std::max(rssPeak, residentBytes(pid));
        return allSent();
      },
      60s);
  // The program reads what the kernel still holds for it meanwhile.
  waitUntil(
      [&] {
        rssPeak = std::max(rssPeak, residentBytes(pid));
        return false;
      },
      3s);
  const int open = static_cast<int>(std::count_if(clients.begin(), clients.end(), [](const auto& client) {
    return client->stage() == RawLoopbackClient::Stage::Authenticated;
  }));
  const bool alive = program.process().state() == QProcess::Running;
  for (auto& client : clients) {
    client->onWritten = {};
    client->onStage = {};
  }
  clients.clear();
  program.stop();

  std::printf("held: %d of %d connections authenticated, each sent the first 15 MiB of a 16-MiB binary message%s; "
              "%d still open at the end\n",
              in, kConnections, sent ? "" : " (not all within 60 s)", open);
  std::printf("  program RSS growth: %.2f MiB (target < 96 MiB)\n", static_cast<double>(rssPeak - rssBefore) / kMiB);
  return alive;
}

struct Scenario {
  const char* name;
  bool (*run)();
};

constexpr Scenario kScenarios[] = {
    {"mixed", runMixed}, {"pings", runPings}, {"password", runPassword}, {"log", runLog}, {"held", runHeld},
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (qEnvironmentVariableIsEmpty("GLIDEX_BIN_DIR")) qputenv("GLIDEX_BIN_DIR", app.applicationDirPath().toUtf8());
  std::vector<const Scenario*> chosen;
  for (int i = 1; i < argc; ++i) {
    const auto found = std::find_if(std::begin(kScenarios), std::end(kScenarios),
                                    [&](const Scenario& scenario) { return std::strcmp(scenario.name, argv[i]) == 0; });
    if (found == std::end(kScenarios)) {
      std::fprintf(stderr, "usage: flood_bench [mixed|pings|password|log|held ...]\n");
      return 2;
    }
    chosen.push_back(found);
  }
  if (chosen.empty()) {
    for (const Scenario& scenario : kScenarios) chosen.push_back(&scenario);
  }
  bool allAlive = true;
  for (const Scenario* scenario : chosen) {
    const bool alive = scenario->run();
    if (!alive) std::printf("  the program was not running at the end of \"%s\"\n", scenario->name);
    std::fflush(stdout);
    allAlive = allAlive && alive;
  }
  return allAlive ? 0 : 1;
}
