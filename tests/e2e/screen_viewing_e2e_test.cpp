// A phone watches a simulated display through the real program: it asks on the
// control port, the consent alert is answered by script, and the stream port
// delivers frames and cursor positions until each kind of stop.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImage>
#include <QTcpSocket>
#include <chrono>
#include <memory>
#include <numeric>
#include <vector>

#include "engine/channels/value.h"
#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/stream_viewer.h"

namespace glidex::test {
namespace {

using std::chrono::seconds;
using engine::Value;

// The sum of a JPEG's first quantization table: the coarser the encoding, the
// larger; none when the bytes hold no 8-bit table.
std::optional<int> quantizationSum(const QByteArray& jpeg) {
  const qsizetype marker = jpeg.indexOf("\xFF\xDB");
  if (marker < 0 || marker + 5 + 64 > jpeg.size() || (static_cast<quint8>(jpeg[marker + 4]) >> 4) != 0) return std::nullopt;
  int sum = 0;
  for (int i = 0; i < 64; ++i) sum += static_cast<quint8>(jpeg[marker + 5 + i]);
  return sum;
}

class ScreenViewingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (descriptorLimit) program.setDescriptorLimits(*descriptorLimit, *descriptorLimit);
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no Secret Service session (run under scripts/with-test-session.sh)";
    }
    // One display of 1440×900 points at scale 2: 2880×1800 pixels.
    repaintPath = QFileInfo(program.tracePath()).dir().filePath(QStringLiteral("repaint.jsonl"));
    ASSERT_TRUE(program.writeDesktop(
        QByteArray(R"({"cursor": {"x": 720, "y": 450}, "repaintFile": ")") + repaintPath.toUtf8() + "\"}"));
    // The consent alert: "Always Allow" for the first request, then nothing more is asked.
    ASSERT_TRUE(program.writeDialogScript(R"({"alerts": ["neutral"]})"));
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForControlPort());
    phone = connectedPhone();
  }

  void TearDown() override {
    phone.reset();
    program.stop();
  }

  std::unique_ptr<PhoneClient> connectedPhone() {
    auto client = std::make_unique<PhoneClient>();
    EXPECT_TRUE(client->connectTo(program.controlPort()));
    EXPECT_TRUE(client->handshake(QStringLiteral("Viewing Phone"), seconds(10)));
    EXPECT_TRUE(client->auth(std::nullopt, seconds(15)));
    return client;
  }

  // Asks to watch and presents the token; the viewer has its first frame.
  std::unique_ptr<StreamViewer> watch(const Value& request) {
    phone->send(QStringLiteral("screen_start"), request);
    const auto ready = phone->waitFor(QStringLiteral("screen_ready"), seconds(15));
    EXPECT_TRUE(ready.has_value());
    if (!ready) return nullptr;
    readyData = *ready;
    auto viewer = std::make_unique<StreamViewer>(phone->crypto().sessionKey());
    EXPECT_TRUE(viewer->open(static_cast<quint16>(ready->value("port", 0))));
    viewer->sendBinary(QByteArray::fromBase64(QByteArray::fromStdString(ready->value("token", ""))));
    EXPECT_TRUE(viewer->waitForMessages(1, seconds(10)));
    return viewer;
  }

  // Until no message has arrived for a while.
  static void waitForQuiet(const StreamViewer& viewer) {
    for (int rounds = 0; rounds < 20; ++rounds) {
      const std::size_t count = viewer.messages().size();
      waitUntil([] { return false; }, std::chrono::milliseconds(300));
      if (viewer.messages().size() == count) return;
    }
  }

  // Paints a rectangle of the display while the program runs.
  void repaint(const char* line) {
    QFile file(repaintPath);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(QByteArray(line) + '\n');
  }

  std::optional<quint64> descriptorLimit;
  ProgramUnderTest program;
  QString repaintPath;
  std::unique_ptr<PhoneClient> phone;
  Value readyData;
};

TEST_F(ScreenViewingEndToEnd, APhoneWatchesFramesAndCursorUntilEachStop) {
  // A display that does not exist is refused.
  phone->send(QStringLiteral("screen_start"), Value::object({{"display", "7"}}));
  const auto denied = phone->waitFor(QStringLiteral("screen_denied"), seconds(15));
  ASSERT_TRUE(denied.has_value());
  EXPECT_EQ((*denied)["reason"], "no_display");

  auto viewer = watch(Value::object({{"maxWidth", 1280}, {"fps", 20}, {"quality", 50}}));
  ASSERT_TRUE(viewer);
  EXPECT_EQ(readyData["w"], 1280);
  EXPECT_EQ(readyData["h"], 800);
  EXPECT_EQ(readyData["expiresInMs"], 10000);

  auto messages = viewer->messages();
  const auto& frame = messages[0];
  EXPECT_EQ(frame.magic, 0x56);
  EXPECT_EQ(frame.version, 1);
  EXPECT_EQ(frame.kind, 0);
  EXPECT_EQ(frame.seq, 1u);
  EXPECT_EQ(frame.w, 1280);
  EXPECT_EQ(frame.h, 800);
  const QImage picture = QImage::fromData(frame.payload, "JPEG");
  ASSERT_FALSE(picture.isNull()) << "the payload is a JPEG";
  EXPECT_EQ(picture.size(), QSize(1280, 800)) << "of the size the header gives";
  EXPECT_EQ(frame.socketBytes, 16 + ((16 + frame.payload.size()) / 16 + 1) * 16);

  // The pointer moves: its position arrives in pixels of the frame.
  phone->send(QStringLiteral("mouse_move"), Value::object({{"dx", 100}, {"dy", 0}}));
  ASSERT_TRUE(waitUntil([&] { return !viewer->messagesOfKind(2).empty(); }, seconds(10)));
  const auto cursor = viewer->messagesOfKind(2).front();
  EXPECT_EQ(cursor.socketBytes, 48);
  EXPECT_EQ(cursor.w, 1280);
  EXPECT_EQ(cursor.payload.size(), 5);

  // A narrower width: a "resize" event, then frames of the new width. The stream
  // sends one message at a time and drops what comes meanwhile, so the change
  // is asked for once nothing is on its way.
  waitForQuiet(*viewer);
  phone->send(QStringLiteral("screen_update"), Value::object({{"maxWidth", 640}}));
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto frames = viewer->messagesOfKind(0);
        return !frames.empty() && frames.back().w == 640;
      },
      seconds(10)));
  const auto events = viewer->messagesOfKind(3);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().payload, QByteArray(R"({"event":"resize","w":1280,"h":800})"));
  EXPECT_EQ(viewer->messagesOfKind(0).back().h, 400);

  // A still screen sends nothing more; a painted rectangle brings a new frame.
  waitUntil([] { return false; }, std::chrono::milliseconds(500));
  const std::size_t stillFrames = viewer->messagesOfKind(0).size();
  waitUntil([] { return false; }, std::chrono::milliseconds(700));
  EXPECT_EQ(viewer->messagesOfKind(0).size(), stillFrames);
  repaint(R"({"display": 1, "color": "#ff2040", "x": 0, "y": 0, "w": 600, "h": 400})");
  ASSERT_TRUE(waitUntil([&] { return viewer->messagesOfKind(0).size() > stillFrames; }, seconds(3)));
  const QImage painted = QImage::fromData(viewer->messagesOfKind(0).back().payload, "JPEG");
  ASSERT_FALSE(painted.isNull());
  const QColor corner = painted.pixelColor(10, 10);
  EXPECT_GT(corner.red(), 200);
  EXPECT_LT(corner.green(), 80);
  // One counter for every kind, without gaps.
  messages = viewer->messages();
  for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].seq, i + 1);

  // The phone closes its stream: the control connection is told.
  viewer->socket().close();
  const auto gone = phone->waitFor(QStringLiteral("screen_stopped"), seconds(10));
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ((*gone)["reason"], "clientGone");

  // "screen_stop" ends it without a message; no alert is asked again (Always Allow).
  viewer = watch(Value::object());
  ASSERT_TRUE(viewer);
  phone->send(QStringLiteral("screen_stop"));
  EXPECT_TRUE(viewer->waitForClose(seconds(10)));
  EXPECT_TRUE(phone->receivesNo(QStringLiteral("screen_stopped"), std::chrono::milliseconds(500)));

  // The phone's control connection drops: its stream ends with it.
  viewer = watch(Value::object());
  ASSERT_TRUE(viewer);
  phone->close();
  EXPECT_TRUE(viewer->waitForClose(seconds(10)));
}

TEST_F(ScreenViewingEndToEnd, AStillScreenIsSentAgainOnAKeyframeRequestInThePhonesQuality) {
  auto viewer = watch(Value::object({{"maxWidth", 640}, {"quality", 20}}));
  ASSERT_TRUE(viewer);
  const auto coarse = quantizationSum(viewer->messagesOfKind(0).front().payload);
  ASSERT_TRUE(coarse.has_value());
  waitForQuiet(*viewer);  // a key frame asked for while a frame is on its way is dropped
  const std::size_t still = viewer->messagesOfKind(0).size();

  // The same width: no frame of its own. The key frame comes long before the 5-s forced one.
  phone->send(QStringLiteral("screen_update"), Value::object({{"quality", 90}}));
  phone->send(QStringLiteral("screen_keyframe"));
  ASSERT_TRUE(waitUntil([&] { return viewer->messagesOfKind(0).size() > still; }, seconds(2)))
      << "a still screen is sent again when the phone asks for a key frame";
  const auto fine = quantizationSum(viewer->messagesOfKind(0).back().payload);
  ASSERT_TRUE(fine.has_value());
  EXPECT_LT(*fine, *coarse) << "quality 90 is encoded finer than quality 20";
}

// Strangers that open connections to the stream port and say nothing.
class ScreenStreamPortEndToEnd : public ScreenViewingEndToEnd {
 protected:
  void SetUp() override {
    descriptorLimit = 256;  // no room to raise: a few hundred connections would use them all
    ScreenViewingEndToEnd::SetUp();
  }
};

TEST_F(ScreenStreamPortEndToEnd, HalfOpenConnectionsNeitherStarveTheControlPortNorKeepTheViewerOut) {
  auto viewer = watch(Value::object());  // binds the stream port
  ASSERT_TRUE(viewer);
  const quint16 streamPort = static_cast<quint16>(readyData.value("port", 0));
  phone->send(QStringLiteral("screen_stop"));
  ASSERT_TRUE(viewer->waitForClose(seconds(10)));

  std::vector<std::unique_ptr<QTcpSocket>> strangers;
  for (int i = 0; i < 400; ++i) {
    strangers.push_back(std::make_unique<QTcpSocket>());
    strangers.back()->bind(QHostAddress(QStringLiteral("127.0.0.2")));
    strangers.back()->connectToHost(QHostAddress::LocalHost, streamPort);
  }
  waitUntil(
      [&] {
        return std::none_of(strangers.begin(), strangers.end(), [](const auto& socket) {
          return socket->state() == QAbstractSocket::ConnectingState;
        });
      },
      seconds(15));
  // A connection still in the kernel's queue looks connected until the program
  // takes it and lets it go: the count settles once the program has had its turn.
  const auto openConnections = [&] {
    return std::count_if(strangers.begin(), strangers.end(), [](const auto& socket) {
      return socket->state() == QAbstractSocket::ConnectedState;
    });
  };
  waitUntil([&] { return openConnections() <= 16; }, seconds(15));
  const auto open = openConnections();
  EXPECT_LE(open, 16) << "connections waiting for a token are capped";

  // Another phone is served on the control port meanwhile, and the grant holder gets its stream.
  auto second = connectedPhone();
  EXPECT_TRUE(second->isConnected());
  viewer = watch(Value::object());
  ASSERT_TRUE(viewer);
  EXPECT_FALSE(viewer->messagesOfKind(0).empty());
  EXPECT_EQ(program.process().state(), QProcess::Running);
}

}  // namespace
}  // namespace glidex::test
