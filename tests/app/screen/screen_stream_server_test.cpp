// The stream server on a loopback port: admission, pacing, the one-in-flight
// rule, every way a stream ends, with a test viewer that decodes the bytes itself.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/core/services/screen/stream_listener.h"
#include "app/core/services/screen/screen_stream_server.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/runtime_config.h"
#include "tests/support/fake_system_control.h"
#include "tests/support/phone_client.h"
#include "tests/support/raw_web_socket_peer.h"
#include "tests/support/stream_viewer.h"

namespace glidex::test {
namespace {

using engine::Value;

// The result goes into a shared optional so that resultOf can read it after finishTask has driven
// the coroutine to completion.
template <class T>
QCoro::Task<> storeResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  *out = co_await std::move(task);
}

// Runs a task to completion and returns its value. If the task failed, the test is marked failed
// and an empty optional is returned, so callers check the result before using it.
template <class T>
std::optional<T> resultOf(QCoro::Task<T> task) {
  auto out = std::make_shared<std::optional<T>>();
  const auto error = finishTask(storeResult(std::move(task), out));
  EXPECT_FALSE(error.has_value()) << *error;
  return *out;
}

// Stands in for a capture reply: a JPEG of the given size filled with 0x5A bytes, plus its width
// and height.
Value jpegReply(int bytes, int w, int h) {
  return Value::object({{"jpeg", Value::binary(std::vector<std::uint8_t>(static_cast<std::size_t>(bytes), 0x5A))},
                        {"w", w},
                        {"h", h}});
}
Value unchangedReply() { return Value::object({{"unchanged", true}}); }
Value errorReply(const char* error) { return Value::object({{"error", error}}); }
// Cursor coordinates are fractions of the frame, for example x 0.5 on a 1920-wide frame is pixel
// 960.
Value cursorAt(double x, double y) { return Value::object({{"onDisplay", true}, {"x", x}, {"y", y}}); }

// A minimal WebSocket upgrade request with a fixed key, sent as raw bytes by the tests that bypass
// StreamViewer.
const QByteArray kUpgradeRequest =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// A TCP connection from that loopback address that never says anything.
std::unique_ptr<QTcpSocket> halfOpen(quint16 port, const QString& from) {
  // Binding first makes the connection come from the given loopback address, so the server sees a
  // separate peer for it. The connect completes asynchronously, and the socket never writes
  // anything.
  auto socket = std::make_unique<QTcpSocket>();
  socket->bind(QHostAddress(from));
  socket->connectToHost(QHostAddress::LocalHost, port);
  return socket;
}

// The answer's head to a request sent from that loopback address.
QByteArray answerTo(quint16 port, const QString& from, const QByteArray& request) {
  // An empty result means the connection never reached the connected state. Otherwise it reads
  // until the end of the header or until the server closes.
  QTcpSocket socket;
  socket.bind(QHostAddress(from));
  socket.connectToHost(QHostAddress::LocalHost, port);
  waitUntil([&] {
    return socket.state() != QAbstractSocket::ConnectingState && socket.state() != QAbstractSocket::HostLookupState;
  });
  if (socket.state() != QAbstractSocket::ConnectedState) return {};
  socket.write(request);
  QByteArray answer;
  waitUntil([&] {
    answer += socket.readAll();
    return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
  });
  return answer;
}


// A stream socket on a bare descriptor with the smallest receive buffer,
// fixed before it connects, that reads nothing until asked: with the desktop's
// end shrunk too, what the desktop sends it backs up within a few kilobytes.
class SilentViewer {
 public:
  ~SilentViewer() {
    // fd_ is -1 until open runs, so a viewer that was never opened closes nothing.
    if (fd_ >= 0) ::close(fd_);
  }
  // Asking for a buffer of 1 makes the kernel use its smallest allowed size. The connect is
  // blocking, and the socket only becomes non-blocking afterwards for the handshake reads. Success
  // means the server answered 101.
  bool open(quint16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int smallest = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    write(kUpgradeRequest);
    QByteArray head;
    waitUntil([&] {
      head += readSome();
      return head.contains("\r\n\r\n");
    });
    return head.startsWith("HTTP/1.1 101");
  }
  // The desktop's end of this connection (in this process) gets the smallest send buffer too.
  bool shrinkDesktopEnd(quint16 desktopPort) const {
    // Scans this process's descriptors for the accepted server-side socket: its local port is the
    // server port and its peer port is this viewer's local port. Both ports are compared in
    // network byte order. It stops at the first match and returns false if none is found.
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return false;
    for (int fd = 3; fd < 4096; ++fd) {
      sockaddr_in own{}, peer{};
      socklen_t ownLength = sizeof own, peerLength = sizeof peer;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 || own.sin_family != AF_INET) continue;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
      if (ntohs(own.sin_port) != desktopPort || peer.sin_port != mine.sin_port) continue;
      const int smallest = 1;
      return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest) == 0;
    }
    return false;
  }
  // MSG_NOSIGNAL turns a write to a closed peer into an error return rather than a SIGPIPE. The
  // result is ignored.
  void write(const QByteArray& bytes) { ::send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL); }
  // The socket is non-blocking, so "no data yet", end of stream and errors all come back as an
  // empty array.
  QByteArray readSome() {
    char buffer[65536];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
  }

 private:
  int fd_ = -1;
};

// Records one call of the server's stop callback, with the client it names and why the stream
// ended.
struct Stop {
  QString clientId;
  ScreenStopReason reason;
};

class ScreenStreamServerTest : public ::testing::Test {
 protected:
  // streamPort 0 gives an ephemeral port. By default the fake captures a 1000-byte 1920×1080
  // frame, reports the cursor off the display and grants screen permission. The key bytes are
  // i*7+1 (1, 8, 15, …), which overwrite the initial fill. The same key goes to the session and to
  // each StreamViewer so the viewer can decode what it receives.
  void SetUp() override {
    savedConfig = RuntimeConfig::current();
    RuntimeConfig::current().streamPort = 0;
    os = std::make_shared<FakeSystemControl>();
    os->captureReply = jpegReply(1000, 1920, 1080);
    os->cursorReply = Value::object({{"onDisplay", false}});
    os->screenPermission = true;
    previousSink = Logger::setSink([this](Logger::Level, const QString& line) { lines.append(line); });
    key = QByteArray(32, '\x07');
    for (int i = 0; i < 32; ++i) key[i] = static_cast<char>(i * 7 + 1);
    session = std::make_shared<ClientSession>();
    Key32 aes{};
    std::copy(key.begin(), key.end(), aes.begin());
    session->aesKey = aes;
    makeServer();
  }

  void TearDown() override {
    // dispose runs before the pointer is dropped, so the listening port and any live stream are
    // shut down while the sink still captures their lines.
    if (server) finishTask(server->dispose());
    server.reset();
    Logger::setSink(previousSink);
    Clock::resetForTests();
    RuntimeConfig::current() = savedConfig;
  }

  // The timings are read from the fields at call time. A test that changes silentConnection or
  // cursorTick must call makeServer again. The three callbacks feed notes, stops and lives.
  void makeServer() {
    ScreenStreamTimings timings;
    timings.silentConnection = silentConnection;
    timings.cursorTick = cursorTick;
    server = std::make_shared<ScreenStreamServer>(
        [this](const QString& note) { notes.append(note); },
        [this](const QString& id, ScreenStopReason reason) { stops.push_back({id, reason}); },
        [this](const QString& id) { lives.append(id); }, os, timings);
  }

  // A grant for client "c1" at the address; the token's 32 bytes.
  QByteArray grant(const QString& address = QStringLiteral("127.0.0.1"), std::optional<QString> display = {},
                   std::optional<std::int64_t> fps = 20, std::optional<std::int64_t> maxWidth = {}) {
    // Grants always name client "c1" and default to 20 fps. The token travels as base64: 44
    // characters encode the 32 bytes returned here (ceil(32/3)*4 = 44).
    const auto result = resultOf(server->start(QStringLiteral("c1"), address, session, display, fps, maxWidth, {}));
    if (!result || !result->grant) {
      ADD_FAILURE() << "no grant";
      return {};
    }
    return QByteArray::fromBase64(result->grant->token.toLatin1());
  }

  std::unique_ptr<StreamViewer> viewer() {
    auto client = std::make_unique<StreamViewer>(key);
    EXPECT_TRUE(client->open(server->listeningPort()));
    return client;
  }

  // A live stream whose first frame has arrived.
  std::unique_ptr<StreamViewer> liveViewer(std::optional<QString> display = {}) {
    // Admission is confirmed by the first message reaching the viewer, not just by an open socket.
    const QByteArray token = grant(QStringLiteral("127.0.0.1"), display);
    auto client = viewer();
    client->sendBinary(token);
    EXPECT_TRUE(client->waitForMessages(1));
    EXPECT_TRUE(server->hasViewer());
    return client;
  }

  // Counts the calls the fake has recorded for one method name.
  int callsOf(const QString& method) const { return static_cast<int>(os->methods().count(method)); }

  // The default of 10 s leaves a connected viewer plenty of time to send its token. Only the
  // silent-connection test shortens it.
  std::chrono::milliseconds silentConnection{10000};
  std::chrono::milliseconds cursorTick{33};
  std::shared_ptr<FakeSystemControl> os;
  std::shared_ptr<ScreenStreamServer> server;
  std::shared_ptr<ClientSession> session;
  QByteArray key;
  QStringList notes, lives, lines;
  std::vector<Stop> stops;
  Logger::Sink previousSink;
  RuntimeConfig savedConfig;
};

TEST_F(ScreenStreamServerTest, GrantCarriesThePortTokenAndProbeSize) {
  // Deliberately out-of-range settings: 5000 fps, width 100 and quality 95. The expectations below
  // show they end up as 20 fps, width 320 and quality 90.
  const auto result = resultOf(server->start(QStringLiteral("c1"), QStringLiteral("127.0.0.1"), session,
                                             QStringLiteral("2"), 5000, 100, 95));
  ASSERT_TRUE(result && result->grant);
  EXPECT_EQ(result->grant->port, server->listeningPort());
  EXPECT_EQ(result->grant->token.size(), 44);
  EXPECT_EQ(result->grant->w, 1920);
  EXPECT_EQ(result->grant->h, 1080);
  EXPECT_EQ(result->grant->expiresInMs, 10000);
  EXPECT_EQ(server->clientId(), QStringLiteral("c1"));
  EXPECT_FALSE(server->hasViewer());
  // The probe is forced and asks for the clamped settings.
  ASSERT_EQ(os->calls().back().method, QStringLiteral("captureScreen"));
  EXPECT_EQ(os->calls().back().args, Value::object({{"display", "2"}, {"maxWidth", 320}, {"quality", 90}, {"force", true}}));
  EXPECT_EQ(server->settings().fps(), 20);
  // The token must not appear in any log line or user note.
  for (const QString& line : lines + notes) EXPECT_FALSE(line.contains(result->grant->token)) << "token in " << line.toStdString();
}

TEST_F(ScreenStreamServerTest, ProbeAndBindFailuresAnswerTheirErrors) {
  os->captureReply = errorReply("no_display");
  auto result = resultOf(server->start(QStringLiteral("c1"), QStringLiteral("127.0.0.1"), session, {}, {}, {}, {}));
  ASSERT_TRUE(result);
  // no_display is passed through as the error. Any other probe error becomes "error" and is
  // logged, and a failed start leaves no client recorded.
  EXPECT_EQ(result->error, QStringLiteral("no_display"));
  EXPECT_FALSE(server->clientId());

  os->captureReply = errorReply("capture_timeout");
  result = resultOf(server->start(QStringLiteral("c1"), QStringLiteral("127.0.0.1"), session, {}, {}, {}, {}));
  EXPECT_EQ(result->error, QStringLiteral("error"));
  EXPECT_TRUE(lines.contains(QStringLiteral("Screen probe failed: capture_timeout")));

  finishTask(server->dispose());
  // Occupying a port and pointing streamPort at it makes the server's bind fail, which shows up as
  // "error" plus a note naming that port.
  QTcpServer occupant;
  ASSERT_TRUE(occupant.listen(QHostAddress::AnyIPv4, 0));
  RuntimeConfig::current().streamPort = occupant.serverPort();
  makeServer();
  os->captureReply = jpegReply(10, 64, 64);
  result = resultOf(server->start(QStringLiteral("c1"), QStringLiteral("127.0.0.1"), session, {}, {}, {}, {}));
  EXPECT_EQ(result->error, QStringLiteral("error"));
  EXPECT_TRUE(notes.contains(QStringLiteral("❌ Screen stream port %1 unavailable").arg(occupant.serverPort())));
}

TEST_F(ScreenStreamServerTest, PlainHttpRequestGets400) {
  grant();
  QTcpSocket plain;
  plain.connectToHost(QHostAddress::LocalHost, server->listeningPort());
  ASSERT_TRUE(waitUntil([&] { return plain.state() == QAbstractSocket::ConnectedState; }));
  // A request without an upgrade header gets 400 with an empty body.
  plain.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  QByteArray answer;
  waitUntil([&] {
    answer += plain.readAll();
    return answer.contains("\r\n\r\n");
  });
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << answer.toStdString();
  EXPECT_TRUE(answer.contains("Content-Length: 0"));
}

// Anyone can connect and present a wrong token: the lines about it are limited per address.
TEST_F(ScreenStreamServerTest, RefusalsFromOneAddressAreLoggedALimitedNumberOfTimes) {
  grant(QStringLiteral("127.0.0.1"));
  // Five refusals more than the per-window limit, and only the limit's worth of notes may appear.
  for (int i = 0; i < AddressLogLimiter::kLinesPerWindow + 5; ++i) {
    auto refused = viewer();
    refused->sendBinary(QByteArray(32, 'x'));
    ASSERT_TRUE(refused->waitForClose());
    EXPECT_EQ(refused->closeCode(), 4401);
  }
  EXPECT_EQ(notes.count(QStringLiteral("🚫 Screen stream rejected: 127.0.0.1")), AddressLogLimiter::kLinesPerWindow);
}

// The count of the lines dropped is written when their window ends, even if no
// stranger comes back to cause another line.
TEST_F(ScreenStreamServerTest, TheCountOfDroppedRefusalLinesIsWrittenWhenTheirWindowEnds) {
  // The monotonic clock is frozen at an arbitrary time so the window can be advanced by hand.
  Clock::Monotonic now{std::chrono::hours(5)};
  Clock::setMonotonicForTests([&now] { return now; });
  grant(QStringLiteral("127.0.0.1"));
  for (int i = 0; i < AddressLogLimiter::kLinesPerWindow + 5; ++i) {
    auto refused = viewer();
    refused->sendBinary(QByteArray(32, 'x'));
    ASSERT_TRUE(refused->waitForClose());
  }
  const QString dropped = QStringLiteral("Dropped 5 log lines about unauthenticated connections from 127.0.0.1");
  EXPECT_FALSE(lines.contains(dropped));
  // Only the clock moves here and no new connection arrives, so the summary line must be written
  // by the server on its own once the window has passed.
  now += AddressLogLimiter::kWindow;
  EXPECT_TRUE(waitUntil([&] { return lines.contains(dropped); })) << lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ScreenStreamServerTest, AdmissionRefusesEverythingButTheTokenWith4401) {
  struct Case {
    const char* name;
    std::function<void(StreamViewer&, const QByteArray& token)> present;
    QString grantAddress = QStringLiteral("127.0.0.1");
  };
  // Toggles one bit (0x10 of byte 13), so the token keeps its length but no longer matches.
  const auto flip = [](QByteArray bytes) {
    bytes[13] = static_cast<char>(bytes[13] ^ 0x10);
    return bytes;
  };
  const std::vector<Case> cases = {
      {"text token", [](StreamViewer& v, const QByteArray& t) { v.sendText(QString::fromLatin1(t.toBase64())); }},
      {"31 bytes", [](StreamViewer& v, const QByteArray& t) { v.sendBinary(t.left(31)); }},
      {"33 bytes", [](StreamViewer& v, const QByteArray& t) { v.sendBinary(t + 'x'); }},
      {"one bit wrong", [flip](StreamViewer& v, const QByteArray& t) { v.sendBinary(flip(t)); }},
      {"wrong address", [](StreamViewer& v, const QByteArray& t) { v.sendBinary(t); }, QStringLiteral("127.0.0.2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray token = grant(c.grantAddress);
    auto refused = viewer();
    c.present(*refused, token);
    ASSERT_TRUE(refused->waitForClose());
    EXPECT_EQ(refused->closeCode(), 4401);
    EXPECT_TRUE(notes.contains(QStringLiteral("🚫 Screen stream rejected: 127.0.0.1")));
    EXPECT_FALSE(server->hasViewer());
    // Nothing at all is sent to a refused viewer before it is closed.
    EXPECT_TRUE(refused->raw().empty());
    // This step is skipped for the wrong-address case, because that token can never be used from
    // 127.0.0.1.
    if (c.grantAddress == QLatin1String("127.0.0.1")) {
      // A refusal leaves the token to the right phone.
      auto right = viewer();
      right->sendBinary(token);
      ASSERT_TRUE(right->waitForMessages(1));
      EXPECT_TRUE(server->hasViewer());
    }
  }
}

TEST_F(ScreenStreamServerTest, TokenWorksOnceAndForTenSecondsOnTheMonotonicClock) {
  Clock::Monotonic now{std::chrono::hours(5)};
  Clock::setMonotonicForTests([&now] { return now; });

  QByteArray token = grant();
  // Exactly ten seconds after the grant the token is still accepted (the limit is inclusive). One
  // microsecond more, further down, is refused.
  now += std::chrono::seconds(10);
  auto exactly = viewer();
  exactly->sendBinary(token);
  ASSERT_TRUE(exactly->waitForMessages(1)) << "exactly ten seconds is still admitted";
  auto again = viewer();
  again->sendBinary(token);
  ASSERT_TRUE(again->waitForClose());
  EXPECT_EQ(again->closeCode(), 4401) << "reuse";
  EXPECT_FALSE(exactly->isClosed());

  token = grant();
  EXPECT_TRUE(exactly->waitForClose()) << "a new grant ends the live stream";
  // A stream ended by a new grant closes with a code other than 4401, which is kept for refused
  // admissions.
  EXPECT_NE(exactly->closeCode(), 4401);
  now += std::chrono::seconds(10) + std::chrono::microseconds(1);
  auto late = viewer();
  late->sendBinary(token);
  ASSERT_TRUE(late->waitForClose());
  EXPECT_EQ(late->closeCode(), 4401);
}

TEST_F(ScreenStreamServerTest, LaterMessagesAreIgnoredAndOversizedOnesRefused) {
  auto client = liveViewer();
  // After admission, extra binary and text messages are ignored rather than treated as errors.
  client->sendBinary(QByteArray(32, 'x'));
  client->sendText(QStringLiteral("hello"));
  waitUntil([] { return false; }, std::chrono::milliseconds(150));
  EXPECT_TRUE(server->hasViewer()) << "after the token the stream reads nothing";
  EXPECT_TRUE(stops.empty());

  const QByteArray token = grant();
  auto flooding = viewer();
  // More than 64 KB in one message gets the connection closed even though the valid token sits at
  // its end.
  flooding->sendBinary(QByteArray(64 * 1024, 'x') + token);
  ASSERT_TRUE(flooding->waitForClose());
  EXPECT_FALSE(server->hasViewer());
}

TEST_F(ScreenStreamServerTest, SilentConnectionIsClosedWith4401) {
  silentConnection = std::chrono::milliseconds(200);
  makeServer();
  grant();
  auto silent = viewer();
  QElapsedTimer waited;
  waited.start();
  ASSERT_TRUE(silent->waitForClose());
  // 150 ms rather than 200 ms leaves room for timer and scheduling slack.
  EXPECT_GE(waited.elapsed(), 150);
  EXPECT_EQ(silent->closeCode(), 4401);
}

TEST_F(ScreenStreamServerTest, FramesAndCursorCarryTheExactBytes) {
  // The queued replies are used up first (the probe, then the first frame), and after that every
  // capture reports the screen unchanged.
  os->captureReplies = {jpegReply(1000, 1920, 1080), jpegReply(1000, 1920, 1080)};  // the probe, the first frame
  os->captureReply = unchangedReply();
  os->cursorReply = cursorAt(0.5, 1.0);
  const QByteArray token = grant();
  auto client = viewer();
  const std::int64_t before = Clock::wallMillis();
  client->sendBinary(token);
  ASSERT_TRUE(client->waitForMessages(2));
  EXPECT_EQ(lives, QStringList{QStringLiteral("c1")});

  const auto messages = client->messages();
  const auto& frame = messages[0];
  // socketBytes is the whole message as it arrived on the socket, header and framing included, for
  // a 1000-byte JPEG.
  EXPECT_EQ(frame.socketBytes, 1040);
  EXPECT_EQ(frame.magic, 0x56);
  EXPECT_EQ(frame.version, 1);
  EXPECT_EQ(frame.kind, 0);
  EXPECT_EQ(frame.reserved, 0);
  // Frames and cursor messages share one sequence counter, which starts at 1: the frame is 1 and
  // the cursor that follows is 2.
  EXPECT_EQ(frame.seq, 1u);
  EXPECT_EQ(frame.w, 1920);
  EXPECT_EQ(frame.h, 1080);
  EXPECT_EQ(frame.payload, QByteArray(1000, 0x5A));
  // frame.time is the wall-clock time in milliseconds, truncated to 32 bits. The 5 ms allows for
  // clock granularity.
  EXPECT_LE(static_cast<std::uint32_t>(before) - 5, frame.time);
  EXPECT_EQ(client->raw()[0].mid(16 + 0, 0).size(), 0);

  const auto& cursor = messages[1];
  EXPECT_EQ(cursor.socketBytes, 48);
  EXPECT_EQ(cursor.kind, 2);
  EXPECT_EQ(cursor.seq, 2u);
  EXPECT_EQ(cursor.w, 1920);
  EXPECT_EQ(cursor.h, 1080);
  EXPECT_EQ(cursor.payload, QByteArray::fromHex("c003380400")) << "960 and 1080: the bottom edge itself";

  // The first capture of the stream is forced; a resting cursor sends nothing more.
  waitUntil([] { return false; }, std::chrono::milliseconds(300));
  // Unchanged captures and a cursor that has not moved produce no further messages.
  EXPECT_EQ(client->raw().size(), 2u);
  const auto captures = os->calls();
  int forced = 0;
  for (const auto& call : captures) {
    if (call.method == QLatin1String("captureScreen") && call.args["force"] == true) ++forced;
  }
  EXPECT_EQ(forced, 2) << "the probe and the first frame of the stream";
}

TEST_F(ScreenStreamServerTest, CapturesNeverOverlapAndArePacedFromTheEndOfTheLast) {
  auto client = liveViewer();
  os->captureReply = unchangedReply();
  // The next capture is held unanswered. The wait for three calls covers the probe, the first
  // frame and the held call.
  auto held = os->holdNext(QStringLiteral("captureScreen"));
  ASSERT_TRUE(waitUntil([&] { return callsOf(QStringLiteral("captureScreen")) >= 3; }));
  const int whileHeld = callsOf(QStringLiteral("captureScreen"));
  waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(callsOf(QStringLiteral("captureScreen")), whileHeld) << "no capture while one is outstanding";

  QElapsedTimer sinceAnswer;
  held->open();
  sinceAnswer.start();
  ASSERT_TRUE(waitUntil([&] { return callsOf(QStringLiteral("captureScreen")) > whileHeld; }));
  // 40 ms rather than 50 ms allows for timer slack. What matters is that the wait starts when the
  // held capture is answered, not when it was requested.
  EXPECT_GE(sinceAnswer.elapsed(), 40) << "the next capture waits one frame interval (50 ms at 20 fps)";
}

TEST_F(ScreenStreamServerTest, NothingIsOfferedWhileAMessageIsBeingWritten) {
  // A phone that stops reading keeps a 24 MB frame in flight.
  os->captureReplies = {jpegReply(100, 640, 400), jpegReply(100, 640, 400), jpegReply(24 * 1024 * 1024, 640, 400)};
  os->captureReply = unchangedReply();
  auto client = liveViewer();
  // A small Qt read buffer stops the viewer from draining the kernel socket, so the server's write
  // of the large frame stays pending.
  client->socket().setReadBufferSize(1024);
  server->requestKeyframe();
  ASSERT_TRUE(waitUntil([&] { return callsOf(QStringLiteral("captureScreen")) >= 3; }));
  const int captures = callsOf(QStringLiteral("captureScreen"));
  const int cursorQueries = callsOf(QStringLiteral("screenCursor"));
  os->cursorReply = cursorAt(0.25, 0.25);
  waitUntil([] { return false; }, std::chrono::milliseconds(400));
  EXPECT_EQ(callsOf(QStringLiteral("captureScreen")), captures) << "the frame tick does not capture while sending";
  EXPECT_EQ(callsOf(QStringLiteral("screenCursor")), cursorQueries) << "the cursor tick offers nothing while sending";

  client->socket().setReadBufferSize(0);
  // Reading resumes and all three messages arrive: the first frame, the 24 MB frame, then a cursor
  // message with sequence number 3.
  ASSERT_TRUE(client->waitForMessages(3, std::chrono::seconds(10)));
  const auto messages = client->messages();
  EXPECT_EQ(messages[1].payload.size(), 24 * 1024 * 1024);
  EXPECT_EQ(messages[2].kind, 2);
  EXPECT_EQ(messages[2].seq, 3u) << "no sequence number was used by the dropped offers";
}

TEST_F(ScreenStreamServerTest, CaptureErrorsCountOnlyWithoutAFrameInBetween) {
  const Value boom = errorReply("capture_timeout");
  // Sequence of replies: probe, first frame, nine errors, a frame (which resets the count), then
  // nine errors each followed by an unchanged reply, which does not reset it, then a tenth error
  // that ends the stream.
  os->captureReplies = {jpegReply(10, 640, 400), jpegReply(10, 640, 400)};  // the probe, the first frame
  for (int i = 0; i < 9; ++i) os->captureReplies.push_back(boom);
  os->captureReplies.push_back(jpegReply(10, 640, 400));
  for (int i = 0; i < 9; ++i) {
    os->captureReplies.push_back(boom);
    os->captureReplies.push_back(unchangedReply());
  }
  os->captureReplies.push_back(boom);  // the tenth since the last frame
  os->captureReply = unchangedReply();
  const QByteArray token = grant();
  auto client = viewer();
  client->sendBinary(token);
  ASSERT_TRUE(client->waitForClose(std::chrono::seconds(10)));
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].clientId, QStringLiteral("c1"));
  EXPECT_EQ(stops[0].reason, ScreenStopReason::captureFailed);
  EXPECT_TRUE(os->captureReplies.empty()) << "nine errors, a frame and nine more did not end it";
  EXPECT_EQ(client->messagesOfKind(0).size(), 2u);
  EXPECT_TRUE(notes.contains(QStringLiteral("❌ Screen capture failing repeatedly — stopping")));
  // Ending on repeated failures also asks the OS side to reset screen capture.
  EXPECT_TRUE(os->methods().contains(QStringLiteral("resetScreenCapture")));
}

TEST_F(ScreenStreamServerTest, ACaptureErrorWithoutPermissionEndsAtOnce) {
  auto client = liveViewer();
  // With permission gone, the very first capture error ends the stream as permissionLost rather
  // than being counted.
  os->screenPermission = false;
  os->captureReply = errorReply("capture_timeout");
  ASSERT_TRUE(client->waitForClose());
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].reason, ScreenStopReason::permissionLost);
}

TEST_F(ScreenStreamServerTest, DisplayGoneIsAnnouncedOnTheStreamThenStopped) {
  os->captureReplies = {jpegReply(10, 1280, 800), jpegReply(10, 1280, 800)};
  os->captureReply = errorReply("no_display");
  const QByteArray token = grant();
  auto client = viewer();
  client->sendBinary(token);
  ASSERT_TRUE(client->waitForClose());
  const auto events = client->messagesOfKind(3);
  ASSERT_EQ(events.size(), 1u);
  // The kind-3 event carries JSON with the size of the last frame, 1280×800, before the stream
  // stops.
  EXPECT_EQ(events[0].payload, QByteArray(R"({"event":"display_gone","w":1280,"h":800})"));
  EXPECT_EQ(events[0].w, 1280);
  EXPECT_EQ(events[0].h, 800);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].reason, ScreenStopReason::displayGone);
}

TEST_F(ScreenStreamServerTest, DisplayListWithoutTheStreamedDisplayEndsIt) {
  os->captureReply = unchangedReply();
  os->captureReplies = {jpegReply(10, 1280, 800), jpegReply(10, 1280, 800)};
  auto client = liveViewer(QStringLiteral("2"));
  // Display ids are compared across number and string forms, so a list holding the number 2 still
  // contains display "2".
  finishTask(server->onDisplaysChanged({Value::object({{"id", 2}}), Value::object({{"id", "1"}})}));
  EXPECT_TRUE(stops.empty()) << "its id as a number still names it";
  finishTask(server->onDisplaysChanged({Value::object({{"id", "1"}})}));
  ASSERT_TRUE(client->waitForClose());
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].reason, ScreenStopReason::displayGone);
  EXPECT_EQ(client->messagesOfKind(3).size(), 1u);

  // A stream of the main display is never ended this way.
  os->captureReplies = {jpegReply(10, 1280, 800), jpegReply(10, 1280, 800)};
  auto main = liveViewer();
  // An empty display list leaves the stream of the main display (no display given) running.
  finishTask(server->onDisplaysChanged({}));
  EXPECT_TRUE(server->hasViewer());
}

TEST_F(ScreenStreamServerTest, WidthChangeSendsResizeAndForcesAFrame) {
  os->captureReplies = {jpegReply(10, 1280, 800), jpegReply(10, 1280, 800)};
  os->captureReply = unchangedReply();
  auto client = liveViewer();
  // The arguments are fps, maxWidth and quality. A width limit equal to the current frame width
  // (1280) sends no resize.
  finishTask(server->update(std::nullopt, 1280, std::nullopt));
  waitUntil([] { return false; }, std::chrono::milliseconds(150));
  EXPECT_TRUE(client->messagesOfKind(3).empty()) << "the same width limit changes nothing";

  // Older calls are cleared so that the first capture found below is the one made after the
  // update.
  os->clearCalls();
  // A new limit of 800 sends a resize event and forces the next capture, which uses the new width
  // and quality.
  finishTask(server->update(15, 800, 40));
  ASSERT_TRUE(client->waitForMessages(2));
  const auto resize = client->messagesOfKind(3);
  ASSERT_EQ(resize.size(), 1u);
  EXPECT_EQ(resize[0].payload, QByteArray(R"({"event":"resize","w":1280,"h":800})"));
  ASSERT_TRUE(waitUntil([&] { return callsOf(QStringLiteral("captureScreen")) >= 1; }));
  const auto calls = os->calls();
  const auto next = *std::find_if(calls.begin(), calls.end(),
                                  [](const auto& call) { return call.method == QLatin1String("captureScreen"); });
  EXPECT_EQ(next.args["force"], true);
  EXPECT_EQ(next.args["maxWidth"], 800);
  EXPECT_EQ(next.args["quality"], 40);
}

TEST_F(ScreenStreamServerTest, EveryStopEndsTheStreamWithOrWithoutNotice) {
  auto client = liveViewer();
  // A stop that names another client is ignored. The holder's own stop closes the stream without
  // the stop callback and clears the client.
  finishTask(server->stopForClient(QStringLiteral("other")));
  EXPECT_TRUE(server->hasViewer()) << "only the grant holder's stop ends it";
  finishTask(server->stopForClient(QStringLiteral("c1")));
  EXPECT_TRUE(client->waitForClose());
  EXPECT_NE(client->closeCode(), 4401);
  EXPECT_TRUE(stops.empty());
  EXPECT_FALSE(server->clientId());

  client = liveViewer();
  finishTask(server->stop(true));
  EXPECT_TRUE(client->waitForClose());
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].reason, ScreenStopReason::requested);

  // A grant not yet used is told too when stopped with notice.
  grant();
  // stop(true) reports a stop even when the grant was never used by a viewer.
  finishTask(server->stop(true));
  ASSERT_EQ(stops.size(), 2u);

  client = liveViewer();
  // The viewer closing its own end is reported as clientGone.
  client->socket().close();
  ASSERT_TRUE(waitUntil([&] { return stops.size() == 3u; }));
  EXPECT_EQ(stops[2].reason, ScreenStopReason::clientGone);
  EXPECT_FALSE(server->hasViewer());

  client = liveViewer();
  const quint16 port = server->listeningPort();
  finishTask(server->dispose());
  EXPECT_TRUE(client->waitForClose());
  EXPECT_EQ(stops.size(), 3u) << "dispose sends no notice";
  QTcpServer rebind;
  // A successful rebind shows that dispose released the listening port.
  EXPECT_TRUE(rebind.listen(QHostAddress::AnyIPv4, port)) << "the port is released";
}

// ---- the front step of the stream port ----

TEST_F(ScreenStreamServerTest, FrontStepRefusesBlockedAddressesAndHoldsFewWaitingConnections) {
  server->setAddressBlocker([](const QString& address) { return address == QLatin1String("127.0.0.3"); });
  const QByteArray token = grant();
  const quint16 port = server->listeningPort();
  EXPECT_TRUE(answerTo(port, QStringLiteral("127.0.0.3"), kUpgradeRequest).startsWith("HTTP/1.1 403 "))
      << "a blocked address is refused before its upgrade";

  // Strangers fill their share of the places; everyone past it is cut off at once.
  constexpr int kStrangersShare = StreamListener::kMaxWaitingConnections - StreamListener::kKeptForGrantHolder;
  std::vector<std::unique_ptr<QTcpSocket>> strangers;
  for (int i = 0; i < 40; ++i) strangers.push_back(halfOpen(port, QStringLiteral("127.0.0.2")));
  const auto stillOpen = [&] {
    return std::count_if(strangers.begin(), strangers.end(), [](const auto& socket) {
      return socket->state() != QAbstractSocket::UnconnectedState;
    });
  };
  ASSERT_TRUE(waitUntil([&] { return stillOpen() == kStrangersShare; })) << stillOpen();
  waitUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(stillOpen(), kStrangersShare) << "the waiting ones are kept until their own time-out";
  EXPECT_TRUE(lines.contains(QStringLiteral("Refusing screen stream connections: too many are waiting for their token")));

  // The grant holder still gets in, and once admitted no longer takes a place.
  auto right = viewer();
  right->sendBinary(token);
  ASSERT_TRUE(right->waitForMessages(1));
  EXPECT_TRUE(server->hasViewer());
  // The admitted viewer has left the waiting places, but the strangers still fill their share, so
  // a new stranger is cut off at once.
  auto late = halfOpen(port, QStringLiteral("127.0.0.2"));
  EXPECT_TRUE(waitUntil([&] { return late->state() == QAbstractSocket::UnconnectedState; }));

  // When the strangers leave, others are served again.
  strangers.clear();
  // After the strangers disconnect, their places are freed and another request is answered again
  // (400 for a non-upgrade request).
  ASSERT_TRUE(waitUntil([&] {
    return answerTo(port, QStringLiteral("127.0.0.2"), "GET / HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 400 ");
  }));
  EXPECT_FALSE(right->isClosed());
}

TEST_F(ScreenStreamServerTest, AcceptingResumesAfterRunningOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens descriptors of its own to check calls; with none
  // left it reports faults that are not there.
  GTEST_SKIP() << "needs every descriptor of the process, which the sanitizers' runtime uses too";
#endif
  // With timeScale 10, the pause after a failed accept shrinks to 100 ms, as the comment says.
  RuntimeConfig::current().timeScale = 10.0;  // the pause after a failed accept: 100 ms
  grant();
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server->listeningPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);  // done by the kernel, not yet accepted

  // No descriptor is left for the accept: the lowest free one is at the limit.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest free descriptor number n means descriptors 0 to n-1 are all in use. Setting the
  // soft limit to n therefore leaves the server's accept no descriptor to use.
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const bool failed = waitUntil([&] {
    return std::any_of(lines.begin(), lines.end(),
                       [](const QString& line) { return line.startsWith(QStringLiteral("Screen listener error: ")); });
  });
  // The limit is restored before the result is checked, so a failure still leaves the process with
  // its descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(failed) << "the accept failed";

  const char request[] = "GET / HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::write(client, request, sizeof request - 1), static_cast<ssize_t>(sizeof request - 1));
  ::fcntl(client, F_SETFL, O_NONBLOCK);
  QByteArray answer;
  waitUntil([&] {
    char buffer[256];
    const ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n > 0) answer.append(buffer, n);
    return answer.contains("\r\n\r\n");
  });
  ::close(client);
  // A 400 answer shows that accepting resumed after the pause and served the connection that had
  // been waiting in the kernel queue.
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << "the connection waiting in the queue is served: " << answer.toStdString();
}

// ---- what the phone sees of pacing, forced frames and the cursor ----

TEST_F(ScreenStreamServerTest, AStillScreenIsCapturedForcedFiveSecondsAfterTheLastFrame) {
  // The clock stays frozen while the stream starts, so the last frame is stamped at this time and
  // the later steps measure from it.
  Clock::Monotonic now{std::chrono::hours(5)};
  Clock::setMonotonicForTests([&now] { return now; });
  os->captureReplies = {jpegReply(10, 640, 400), jpegReply(10, 640, 400)};
  os->captureReply = unchangedReply();
  auto client = liveViewer();
  const auto forcedSince = [&](std::size_t from) {
    const auto calls = os->calls();
    std::vector<bool> forced;
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (calls[i].method == QLatin1String("captureScreen")) forced.push_back(calls[i].args["force"] == true);
    }
    return forced;
  };

  // 1 ms short of five seconds: at least two captures are checked, and none of them may be forced.
  now += std::chrono::milliseconds(4999);
  std::size_t from = os->calls().size();
  ASSERT_TRUE(waitUntil([&] { return forcedSince(from).size() >= 2; }));
  EXPECT_EQ(forcedSince(from), std::vector<bool>(forcedSince(from).size(), false)) << "not yet";

  now += std::chrono::milliseconds(1);
  from = os->calls().size();
  ASSERT_TRUE(waitUntil([&] { return !forcedSince(from).empty(); }));
  EXPECT_TRUE(forcedSince(from).front()) << "five seconds after the last frame the capture is forced";
}

TEST_F(ScreenStreamServerTest, CursorPositionsAreRoundedToTheNearestPixel) {
  struct Case {
    double x, y;
    QByteArray payload;  // x and y, two bytes each, little-endian, then a zero byte
  };
  // Encodes the expected payload: x and y as 16-bit little-endian values followed by a zero byte.
  const auto at = [](int x, int y) {
    QByteArray bytes(5, '\0');
    bytes[0] = static_cast<char>(x & 0xff);
    bytes[1] = static_cast<char>(x >> 8);
    bytes[2] = static_cast<char>(y & 0xff);
    bytes[3] = static_cast<char>(y >> 8);
    return bytes;
  };
  // On a 1920×1080 frame of a still screen (no frame message takes the socket).
  os->captureReplies = {jpegReply(10, 1920, 1080), jpegReply(10, 1920, 1080)};
  os->captureReply = unchangedReply();
  // Consecutive cases differ in position, so each one produces a new cursor message to wait for.
  const std::vector<Case> cases = {
      {0.2503, 0.7499, at(481, 810)},   // 480.58, 809.89: up, not cut
      {0.2501, 0.7496, at(480, 810)},   // 480.19, 809.57
      {0.99999, 0.5, at(1920, 540)},    // the right edge itself
      {1.5, -0.2, at(1920, 0)},         // clamped
  };
  auto client = liveViewer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.toHex().toStdString());
    const std::size_t before = client->messagesOfKind(2).size();
    os->cursorReply = cursorAt(c.x, c.y);
    ASSERT_TRUE(waitUntil([&] { return client->messagesOfKind(2).size() > before; }));
    EXPECT_EQ(client->messagesOfKind(2).back().payload.toHex(), c.payload.toHex());
  }
}

TEST_F(ScreenStreamServerTest, ANewGrantSendsTheRestingCursorAgain) {
  os->cursorReply = cursorAt(0.25, 0.5);
  auto first = liveViewer();
  ASSERT_TRUE(waitUntil([&] { return !first->messagesOfKind(2).empty(); }));
  // stop(false) ends the first stream without a stop notice. The cursor has not moved when the
  // second stream starts.
  finishTask(server->stop(false));

  auto second = liveViewer();
  ASSERT_TRUE(waitUntil([&] { return !second->messagesOfKind(2).empty(); }))
      << "the new stream's phone has never been told where the cursor is";
  EXPECT_EQ(second->messagesOfKind(2).front().payload, first->messagesOfKind(2).front().payload);
}

TEST_F(ScreenStreamServerTest, TheFrameTickLivesOnWhileACursorMessageIsStuck) {
  // A phone that stops reading while only cursor messages flow: one of them
  // stays in flight, and every frame tick meanwhile finds the socket busy.
  cursorTick = std::chrono::milliseconds(1);
  makeServer();
  os->captureReplies = {jpegReply(10, 640, 400), jpegReply(10, 640, 400)};
  os->captureReply = unchangedReply();
  const QByteArray token = grant();
  SilentViewer phone;
  ASSERT_TRUE(phone.open(server->listeningPort()));
  ASSERT_TRUE(phone.shrinkDesktopEnd(server->listeningPort()));
  phone.write(RawWebSocketPeer::frame(RawWebSocketPeer::Binary, token));
  ASSERT_TRUE(waitUntil([&] { return server->hasViewer(); }));

  QTimer moving;
  bool left = false;
  QObject::connect(&moving, &QTimer::timeout, [&] {
    left = !left;
    os->cursorReply = left ? cursorAt(0.25, 0.25) : cursorAt(0.75, 0.75);
  });
  moving.start(1);
  // Stuck: the cursor is no longer even asked for.
  int queries = -1;
  QElapsedTimer unchanged;
  unchanged.start();
  // The cursor counts as stuck once no screenCursor query has been made for 150 ms. The 20 s limit
  // covers the time taken to fill the buffers.
  ASSERT_TRUE(waitUntil(
      [&] {
        const int now = callsOf(QStringLiteral("screenCursor"));
        if (now != queries) unchanged.restart();
        queries = now;
        return unchanged.elapsed() >= 150;
      },
      std::chrono::seconds(20)));
  waitUntil([] { return false; }, std::chrono::milliseconds(300));  // several frame ticks
  moving.stop();

  // The phone reads again and the screen changes: the picture follows.
  os->captureReply = jpegReply(10, 640, 400);
  const int captures = callsOf(QStringLiteral("captureScreen"));
  EXPECT_TRUE(waitUntil(
      [&] {
        // Draining the socket frees it, and a new capture then shows that the frame tick was still
        // scheduled.
        phone.readSome();
        return callsOf(QStringLiteral("captureScreen")) > captures;
      },
      std::chrono::seconds(5)))
      << "the frame tick was lost while the socket was busy";
}

TEST_F(ScreenStreamServerTest, FramesAreNeverEarly) {
  // Qt's default timers may fire up to 5 % early to meet a round time of the
  // monotonic clock (a multiple of 250 ms for a 250-ms interval). The capture is
  // released just past such a time, where an early timer would fire.
  os->captureReply = jpegReply(10, 64, 64);
  // 4 fps gives a 250 ms frame interval.
  const QByteArray token = grant(QStringLiteral("127.0.0.1"), {}, 4);
  auto client = viewer();
  client->sendBinary(token);
  ASSERT_TRUE(client->waitForMessages(1));
  // Milliseconds past the last multiple of 250 ms on the steady clock.
  const auto msOfQuarter = [] {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 250;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto held = os->holdNext(QStringLiteral("captureScreen"));
    const int captures = callsOf(QStringLiteral("captureScreen"));
    ASSERT_TRUE(waitUntil([&] { return callsOf(QStringLiteral("captureScreen")) > captures; }));
    const std::size_t frames = client->messagesOfKind(0).size();
    // Just past a round time (a slow machine that misses the moment only weakens the check).
    QElapsedTimer aligning;
    aligning.start();
    while ((msOfQuarter() < 5 || msOfQuarter() > 7) && aligning.elapsed() < 2000) QThread::usleep(200);
    held->open();
    ASSERT_TRUE(waitUntil([&] { return client->messagesOfKind(0).size() >= frames + 2; }));
    const auto sent = client->messagesOfKind(0);
    // 248 rather than 250 ms allows for the frame times being whole milliseconds.
    EXPECT_GE(sent[frames + 1].time - sent[frames].time, 248u) << "250 ms apart at 4 fps";
  }
}

}  // namespace
}  // namespace glidex::test
