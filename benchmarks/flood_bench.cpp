// What strangers who never authenticate can make the running program spend.
//
// The real program runs on loopback (its own process, as a user runs it). An
// authenticated phone pings it at a steady pace while a flood of connections from
// other loopback addresses, each reconnecting as soon as it is let go, sends
// handshake replies, undecryptable text and commands it is not allowed, as fast
// as the program reads them. Printed: the phone's reply latency (quiet, then
// under the flood), how long a new phone takes to get in during the flood, and
// the program's resident memory growth and log bytes written during the flood.
//
//   flood_bench [floodSeconds=15] [connections=30] [addresses=30]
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
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <functional>
#include <vector>

#include "benchmarks/bench_support.h"
#include "engine/channels/value.h"
#include "tests/support/phone_client.h"
#include "tests/support/phone_crypto.h"
#include "tests/support/program_under_test.h"
#include "tests/support/raw_web_socket_peer.h"

namespace {

using glidex::test::PhoneClient;
using glidex::test::PhoneCrypto;
using glidex::test::RawWebSocketPeer;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

// Pings at a steady pace for the given time; the reply latencies in milliseconds
// (a ping that gets no answer within 2 s counts as 2 s).
std::vector<double> pingLatencies(PhoneClient& phone, std::chrono::milliseconds duration,
                                  const std::function<void()>& betweenPings = {}) {
  std::vector<double> latencies;
  const auto end = SteadyClock::now() + duration;
  while (SteadyClock::now() < end) {
    const auto sent = SteadyClock::now();
    phone.send(QStringLiteral("ping"));
    phone.waitFor(QStringLiteral("pong"), 2s);
    latencies.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - sent).count());
    if (betweenPings) betweenPings();
    glidex::test::waitUntil([&] { return SteadyClock::now() >= sent + 20ms; }, 20ms);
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
      return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    }
  }
  return 10'000;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int floodSeconds = bench::argOr(argc, argv, 1, 15);
  const int connections = bench::argOr(argc, argv, 2, 30);
  const int addresses = std::min(bench::argOr(argc, argv, 3, 30), 250);
  if (qEnvironmentVariableIsEmpty("GLIDEX_BIN_DIR")) qputenv("GLIDEX_BIN_DIR", app.applicationDirPath().toUtf8());

  glidex::test::ProgramUnderTest program;
  program.captureLog();
  if (!program.start() || !program.waitForControlPort()) {
    std::fprintf(stderr, "the program did not start\n");
    return 1;
  }
  const quint16 port = program.controlPort();
  const qint64 pid = program.process().processId();

  PhoneClient phone;
  if (!phone.connectTo(port, 10s) || !phone.handshake(QStringLiteral("Bench Phone"), 10s) || !phone.auth(std::nullopt, 15s)) {
    std::fprintf(stderr, "the phone could not authenticate\n");
    return 1;
  }
  const std::vector<double> quiet = pingLatencies(phone, 3s);
  const qint64 rssBefore = residentBytes(pid);
  const qsizetype logBefore = program.output().toUtf8().size();

  FloodCounts counts;
  std::atomic<bool> stop{false};
  std::unique_ptr<QThread> flood(QThread::create([&] {
    QEventLoop loop;
    std::vector<std::unique_ptr<Stranger>> strangers;
    for (int i = 0; i < connections; ++i) {
      strangers.push_back(std::make_unique<Stranger>(port, QStringLiteral("127.0.0.%1").arg(2 + i % addresses), counts));
      strangers.back()->start();
    }
    while (!stop) loop.processEvents(QEventLoop::AllEvents, 50);
    strangers.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }));
  flood->start();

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
  });
  stop = true;
  flood->wait();
  rssPeak = std::max(rssPeak, residentBytes(pid));
  const qsizetype logAfter = program.output().toUtf8().size();
  const bool alive = program.process().state() == QProcess::Running;
  program.stop();

  std::printf("flood: %d connections from %d addresses for %d s: %lld connections made, %lld messages sent\n",
              connections, addresses, floodSeconds, counts.connections.load(), counts.messages.load());
  std::printf("%-44s %10s %10s %10s\n", "", "median", "p99", "max");
  std::printf("%-44s %8.2f ms %7.2f ms %7.2f ms\n", "phone ping->pong, quiet", bench::percentile(quiet, 0.5),
              bench::percentile(quiet, 0.99), bench::percentile(quiet, 1.0));
  std::printf("%-44s %8.2f ms %7.2f ms %7.2f ms   (target p99 < 100 ms)\n", "phone ping->pong, under the flood",
              bench::percentile(flooded, 0.5), bench::percentile(flooded, 0.99), bench::percentile(flooded, 1.0));
  std::printf("%-44s %8.2f ms %10s %7.2f ms   (%zu phones)\n", "new phone in (connect, key, auth), flood",
              bench::percentile(newcomers, 0.5), "", bench::percentile(newcomers, 1.0), newcomers.size());
  std::printf("program RSS growth during the flood: %.2f MiB (target < 16 MiB)\n",
              static_cast<double>(rssPeak - rssBefore) / (1024.0 * 1024.0));
  std::printf("log written during the flood: %.2f KiB (target < 64 KiB)\n",
              static_cast<double>(logAfter - logBefore) / 1024.0);
  std::printf("program still running at the end: %s\n", alive ? "yes" : "NO");
  return alive ? 0 : 1;
}
