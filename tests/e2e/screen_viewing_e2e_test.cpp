// A phone watches a simulated display through the real program: it asks on the
// control port, the consent alert is answered by script, and the stream port
// delivers frames and cursor positions until each kind of stop.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <chrono>
#include <memory>

#include "engine/channels/value.h"
#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/stream_viewer.h"

namespace glidex::test {
namespace {

using std::chrono::seconds;
using engine::Value;

class ScreenViewingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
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

  // Paints a rectangle of the display while the program runs.
  void repaint(const char* line) {
    QFile file(repaintPath);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(QByteArray(line) + '\n');
  }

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

  // A narrower width: a "resize" event, then frames of the new width.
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

}  // namespace
}  // namespace glidex::test
