// The stream server on a loopback port: admission, pacing, the one-in-flight
// rule, every way a stream ends, with a test viewer that decodes the bytes itself.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <memory>

#include "app/core/services/screen_stream_server.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/runtime_config.h"
#include "tests/support/fake_system_control.h"
#include "tests/support/phone_client.h"
#include "tests/support/stream_viewer.h"

namespace glidex::test {
namespace {

using engine::Value;

template <class T>
QCoro::Task<> storeResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  *out = co_await std::move(task);
}

template <class T>
std::optional<T> resultOf(QCoro::Task<T> task) {
  auto out = std::make_shared<std::optional<T>>();
  const auto error = finishTask(storeResult(std::move(task), out));
  EXPECT_FALSE(error.has_value()) << *error;
  return *out;
}

Value jpegReply(int bytes, int w, int h) {
  return Value::object({{"jpeg", Value::binary(std::vector<std::uint8_t>(static_cast<std::size_t>(bytes), 0x5A))},
                        {"w", w},
                        {"h", h}});
}
Value unchangedReply() { return Value::object({{"unchanged", true}}); }
Value errorReply(const char* error) { return Value::object({{"error", error}}); }
Value cursorAt(double x, double y) { return Value::object({{"onDisplay", true}, {"x", x}, {"y", y}}); }

struct Stop {
  QString clientId;
  ScreenStopReason reason;
};

class ScreenStreamServerTest : public ::testing::Test {
 protected:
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
    if (server) finishTask(server->dispose());
    server.reset();
    Logger::setSink(previousSink);
    Clock::resetForTests();
    RuntimeConfig::current() = savedConfig;
  }

  void makeServer() {
    ScreenStreamTimings timings;
    timings.silentConnection = silentConnection;
    server = std::make_shared<ScreenStreamServer>(
        [this](const QString& note) { notes.append(note); },
        [this](const QString& id, ScreenStopReason reason) { stops.push_back({id, reason}); },
        [this](const QString& id) { lives.append(id); }, os, timings);
  }

  // A grant for client "c1" at the address; the token's 32 bytes.
  QByteArray grant(const QString& address = QStringLiteral("127.0.0.1"), std::optional<QString> display = {},
                   std::optional<std::int64_t> fps = 20, std::optional<std::int64_t> maxWidth = {}) {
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
    const QByteArray token = grant(QStringLiteral("127.0.0.1"), display);
    auto client = viewer();
    client->sendBinary(token);
    EXPECT_TRUE(client->waitForMessages(1));
    EXPECT_TRUE(server->hasViewer());
    return client;
  }

  int callsOf(const QString& method) const { return static_cast<int>(os->methods().count(method)); }

  std::chrono::milliseconds silentConnection{10000};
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
  for (const QString& line : lines + notes) EXPECT_FALSE(line.contains(result->grant->token)) << "token in " << line.toStdString();
}

TEST_F(ScreenStreamServerTest, ProbeAndBindFailuresAnswerTheirErrors) {
  os->captureReply = errorReply("no_display");
  auto result = resultOf(server->start(QStringLiteral("c1"), QStringLiteral("127.0.0.1"), session, {}, {}, {}, {}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error, QStringLiteral("no_display"));
  EXPECT_FALSE(server->clientId());

  os->captureReply = errorReply("capture_timeout");
  result = resultOf(server->start(QStringLiteral("c1"), QStringLiteral("127.0.0.1"), session, {}, {}, {}, {}));
  EXPECT_EQ(result->error, QStringLiteral("error"));
  EXPECT_TRUE(lines.contains(QStringLiteral("Screen probe failed: capture_timeout")));

  finishTask(server->dispose());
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
  plain.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  QByteArray answer;
  waitUntil([&] {
    answer += plain.readAll();
    return answer.contains("\r\n\r\n");
  });
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << answer.toStdString();
  EXPECT_TRUE(answer.contains("Content-Length: 0"));
}

TEST_F(ScreenStreamServerTest, AdmissionRefusesEverythingButTheTokenWith4401) {
  struct Case {
    const char* name;
    std::function<void(StreamViewer&, const QByteArray& token)> present;
    QString grantAddress = QStringLiteral("127.0.0.1");
  };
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
    EXPECT_TRUE(refused->raw().empty());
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
  EXPECT_NE(exactly->closeCode(), 4401);
  now += std::chrono::seconds(10) + std::chrono::microseconds(1);
  auto late = viewer();
  late->sendBinary(token);
  ASSERT_TRUE(late->waitForClose());
  EXPECT_EQ(late->closeCode(), 4401);
}

TEST_F(ScreenStreamServerTest, LaterMessagesAreIgnoredAndOversizedOnesRefused) {
  auto client = liveViewer();
  client->sendBinary(QByteArray(32, 'x'));
  client->sendText(QStringLiteral("hello"));
  waitUntil([] { return false; }, std::chrono::milliseconds(150));
  EXPECT_TRUE(server->hasViewer()) << "after the token the stream reads nothing";
  EXPECT_TRUE(stops.empty());

  const QByteArray token = grant();
  auto flooding = viewer();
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
  EXPECT_GE(waited.elapsed(), 150);
  EXPECT_EQ(silent->closeCode(), 4401);
}

TEST_F(ScreenStreamServerTest, FramesAndCursorCarryTheExactBytes) {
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
  EXPECT_EQ(frame.socketBytes, 1040);
  EXPECT_EQ(frame.magic, 0x56);
  EXPECT_EQ(frame.version, 1);
  EXPECT_EQ(frame.kind, 0);
  EXPECT_EQ(frame.reserved, 0);
  EXPECT_EQ(frame.seq, 1u);
  EXPECT_EQ(frame.w, 1920);
  EXPECT_EQ(frame.h, 1080);
  EXPECT_EQ(frame.payload, QByteArray(1000, 0x5A));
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
  auto held = os->holdNext(QStringLiteral("captureScreen"));
  ASSERT_TRUE(waitUntil([&] { return callsOf(QStringLiteral("captureScreen")) >= 3; }));
  const int whileHeld = callsOf(QStringLiteral("captureScreen"));
  waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(callsOf(QStringLiteral("captureScreen")), whileHeld) << "no capture while one is outstanding";

  QElapsedTimer sinceAnswer;
  held->open();
  sinceAnswer.start();
  ASSERT_TRUE(waitUntil([&] { return callsOf(QStringLiteral("captureScreen")) > whileHeld; }));
  EXPECT_GE(sinceAnswer.elapsed(), 40) << "the next capture waits one frame interval (50 ms at 20 fps)";
}

TEST_F(ScreenStreamServerTest, NothingIsOfferedWhileAMessageIsBeingWritten) {
  // A phone that stops reading keeps a 24 MB frame in flight.
  os->captureReplies = {jpegReply(100, 640, 400), jpegReply(100, 640, 400), jpegReply(24 * 1024 * 1024, 640, 400)};
  os->captureReply = unchangedReply();
  auto client = liveViewer();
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
  ASSERT_TRUE(client->waitForMessages(3, std::chrono::seconds(10)));
  const auto messages = client->messages();
  EXPECT_EQ(messages[1].payload.size(), 24 * 1024 * 1024);
  EXPECT_EQ(messages[2].kind, 2);
  EXPECT_EQ(messages[2].seq, 3u) << "no sequence number was used by the dropped offers";
}

TEST_F(ScreenStreamServerTest, CaptureErrorsCountOnlyWithoutAFrameInBetween) {
  const Value boom = errorReply("capture_timeout");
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
  EXPECT_TRUE(os->methods().contains(QStringLiteral("resetScreenCapture")));
}

TEST_F(ScreenStreamServerTest, ACaptureErrorWithoutPermissionEndsAtOnce) {
  auto client = liveViewer();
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
  finishTask(server->onDisplaysChanged({}));
  EXPECT_TRUE(server->hasViewer());
}

TEST_F(ScreenStreamServerTest, WidthChangeSendsResizeAndForcesAFrame) {
  os->captureReplies = {jpegReply(10, 1280, 800), jpegReply(10, 1280, 800)};
  os->captureReply = unchangedReply();
  auto client = liveViewer();
  finishTask(server->update(std::nullopt, 1280, std::nullopt));
  waitUntil([] { return false; }, std::chrono::milliseconds(150));
  EXPECT_TRUE(client->messagesOfKind(3).empty()) << "the same width limit changes nothing";

  os->clearCalls();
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
  finishTask(server->stop(true));
  ASSERT_EQ(stops.size(), 2u);

  client = liveViewer();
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
  EXPECT_TRUE(rebind.listen(QHostAddress::AnyIPv4, port)) << "the port is released";
}

}  // namespace
}  // namespace glidex::test
