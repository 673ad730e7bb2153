/*
 * Tests the desktop keyboard command handler against a fake system control: the single host call
 * each command makes, the scroll-step mapping, modifier-name slots, and which keys a phone's
 * disconnect releases. The fixture sends every log line into logLines, so tests can check what was
 * logged and what was not. Key-down state is tracked per connected client. Most tests therefore
 * connect phones, press keys through _handleKeyDown, clear the fake's call record, then disconnect
 * and read back the keyUp calls in order. The last test sends a clipboard reply through a real
 * local WebSocket pair and decrypts it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cfloat>
#include <cmath>
#include <limits>

#include "app/core/services/desktop/control_server.h"
#include "app/core/services/desktop/keyboard_commands.h"
#include "app/core/services/desktop/scroll_math.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/utils/encryption_utils.h"
#include "app/core/utils/logger.h"
#include "engine/state/service_registry.h"
#include "tests/support/fake_control_controller_test.h"
#include "tests/support/fake_system_control.h"

namespace glidex {
namespace {

// Non-finite inputs that the scroll tests expect to be refused, not clamped.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class KeyboardCommandsTest : public test::FakeControlControllerTest {
 protected:
  void SetUp() override {
    FakeControlControllerTest::SetUp();
    // The old sink is kept so TearDown can put it back; otherwise later tests would log into this
    // fixture's list after the fixture is destroyed.
    previousSink = Logger::setSink([this](Logger::Level, const QString& line) { logLines << line; });
  }
  void TearDown() override {
    Logger::setSink(previousSink);
    FakeControlControllerTest::TearDown();
  }

  // What the program does when a phone goes: the control server's own disconnect.
  void disconnect(const ClientPtr& client) { controller->server()._handleDisconnect(client); }

  KeyboardCommands& keyboard() { return controller->keyboard(); }

  // The keys of the "keyUp" calls so far, in order.
  QStringList keysLetGo() const {
    QStringList keys;
    // This reads the fake's whole call record, so callers clear it first to see only the releases
    // from one disconnect.
    for (const auto& call : fake->calls()) {
      if (call.method == "keyUp") keys << QString::fromStdString(call.args["key"].get<std::string>());
    }
    return keys;
  }

  Logger::Sink previousSink;
  QStringList logLines;
};

TEST(ScrollStep, SizeAndDirectionFromThePhonesValue) {
  struct Case {
    double v;
    std::int64_t amount, direction;
  };
  // Every finite case fits amount = ceil(|v| / 10), clamped to 1..10, with direction +1 only when
  // v > 0. So 25 gives ceil(2.5) = 3, -31 gives 4, and 250 gives 25, clamped to 10. Both 0 and
  // -0.0 give amount 1 with direction -1. Huge magnitudes and the smallest denormal still land
  // inside the clamp.
  const Case cases[] = {
      {25, 3, 1},       {-5, 1, -1},      {250, 10, 1},    {0.01, 1, 1},
      {-31, 4, -1},     {0, 1, -1},       {-0.0, 1, -1},   {12, 2, 1},
      {10, 1, 1},       {-10.0001, 2, -1}, {100, 10, 1},   {1e308, 10, 1},
      {-DBL_MAX, 10, -1}, {std::numeric_limits<double>::denorm_min(), 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(scrollStepFor(c.v), (ScrollStep{c.amount, c.direction}));
  }
  // Non-finite values give no step at all, rather than a clamped one.
  for (double v : {kInf, -kInf, kNaN}) EXPECT_EQ(scrollStepFor(v), std::nullopt);
}

TEST_F(KeyboardCommandsTest, EachCommandMakesItsOneCallWithTheValueUnchanged) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<>(KeyboardCommands&)> command;
    const char* method;
    engine::Value args;
  };
  // Each command forwards the phone's value untouched. Text keeps case, tabs, newlines and emoji.
  // Scroll passes the raw double under "v", even 0, instead of a step, so the step is not computed
  // in this layer.
  const std::vector<Case> cases = {
      {"key press", [](auto& k) { return k._handleKeyPress("Enter"); }, "keyPress", callArgs({{"key", "Enter"}})},
      {"text keeps case", [](auto& k) { return k._handleText("Hé\nllo 👍"); }, "typeText",
       callArgs({{"text", "Hé\nllo 👍"}})},
      {"empty text", [](auto& k) { return k._handleText(""); }, "typeText", callArgs({{"text", ""}})},
      {"vertical scroll", [](auto& k) { return k._handleScroll(-31, false); }, "scroll", callArgs({{"v", -31.0}})},
      {"horizontal scroll", [](auto& k) { return k._handleScroll(12, true); }, "scrollHorizontal",
       callArgs({{"v", 12.0}})},
      {"scroll of nothing", [](auto& k) { return k._handleScroll(0, false); }, "scroll", callArgs({{"v", 0.0}})},
      {"clipboard write", [](auto& k) { return k.setClipboard("a\tb"); }, "setClipboard", callArgs({{"text", "a\tb"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the size check counts only this command's calls.
    fake->clearCalls();
    // An empty optional from finishTask means the task completed without error.
    EXPECT_EQ(finishTask(c.command(keyboard())), std::nullopt);
    ASSERT_EQ(fake->calls().size(), 1u);
    EXPECT_EQ(fake->calls()[0].method, c.method);
    EXPECT_EQ(fake->calls()[0].args, c.args);
  }
}

TEST_F(KeyboardCommandsTest, NonFiniteScrollFailsWithoutReachingTheHost) {
  for (double v : {kInf, -kInf, kNaN}) {
    // Both axes must fail the task, and not one call may reach the fake.
    EXPECT_NE(finishTask(keyboard()._handleScroll(v, false)), std::nullopt);
    EXPECT_NE(finishTask(keyboard()._handleScroll(v, true)), std::nullopt);
  }
  EXPECT_TRUE(fake->calls().empty());
}

// A failed clipboard write neither fails the command nor writes a log line, so the text never
// appears in the log.
TEST_F(KeyboardCommandsTest, ClipboardWriteFailureIsSilent) {
  fake->failNext("setClipboard");
  EXPECT_EQ(finishTask(keyboard().setClipboard("secret")), std::nullopt);
  EXPECT_TRUE(logLines.isEmpty());
}

TEST(ModifierSlot, NamesOfOneModifierShareASlot) {
  // Matching ignores case and maps aliases onto one slot: Ctrl to control, alt to option, cmd and
  // win to command. Caps lock has its own slot. Plain keys, fn, near-misses like shiftx and the
  // empty name have no slot.
  const std::pair<const char*, const char*> cases[] = {
      {"shift", "shift"},   {"SHIFT", "shift"},     {"control", "control"}, {"Ctrl", "control"},
      {"alt", "option"},    {"option", "option"},   {"cmd", "command"},     {"command", "command"},
      {"win", "command"},   {"CapsLock", "capslock"},
  };
  for (const auto& [name, slot] : cases) EXPECT_EQ(KeyboardCommands::modifierSlotFor(name), QString(slot)) << name;
  for (const char* name : {"a", "enter", "fn", "shiftx", ""}) {
    EXPECT_EQ(KeyboardCommands::modifierSlotFor(name), std::nullopt) << name;
  }
}

// The fixed key-up order of the desktop-wide modifier release. It names several aliases per
// modifier and never names caps lock, so a plain release is exactly these eight keyUps.
const QStringList kModifierRelease{"shift", "control", "ctrl", "alt", "option", "command", "cmd", "win"};

// Modifiers are desktop-wide: any phone's disconnect lets them all go, and caps
// lock too while a phone holds it down (the modifier release does not name it).
TEST_F(KeyboardCommandsTest, DisconnectLetsGoOfEveryModifierAndCapsLockDesktopWide) {
  auto a = connect("1");
  auto b = connect("2");
  // Phone a holds shift under two spellings that share one slot, plus a plain key and caps lock;
  // phone b then holds command.
  for (const char* key : {"Shift", "a", "CapsLock", "shift"}) finishTask(keyboard()._handleKeyDown(a, key));
  finishTask(keyboard()._handleKeyDown(b, "cmd"));
  EXPECT_EQ(fake->methods().count("keyDown"), 5);  // every key goes down, modifier or not
  EXPECT_TRUE(keyboard().isCapsLockHeld());

  fake->clearCalls();
  disconnect(a);
  // Caps lock comes after the modifier list, and only because a phone still held it.
  EXPECT_EQ(keysLetGo(), kModifierRelease + QStringList{"capslock"});
  EXPECT_FALSE(keyboard().isCapsLockHeld());

  // A repeated run and the other phone's disconnect let the modifiers go again,
  // and caps lock, already up, is not touched.
  fake->clearCalls();
  // Disconnecting a again still runs the full release, so releases are not limited to one per
  // client.
  disconnect(a);
  disconnect(b);
  EXPECT_EQ(keysLetGo(), kModifierRelease + kModifierRelease);
}

TEST_F(KeyboardCommandsTest, CapsLockUpByAnyPhoneEndsEveryHoldOnIt) {
  auto a = connect("1");
  auto b = connect("2");
  // Phone a presses caps lock and phone b, which never pressed it, lets it go. That clears a's
  // hold too, so a's later disconnect sends no caps lock key-up.
  finishTask(keyboard()._handleKeyDown(a, "capslock"));
  finishTask(keyboard()._handleKeyUp(b, "CapsLock"));
  EXPECT_FALSE(keyboard().isCapsLockHeld());
  fake->clearCalls();
  disconnect(a);
  EXPECT_EQ(keysLetGo(), kModifierRelease);
}

TEST_F(KeyboardCommandsTest, KeyDownAfterItsPhoneLeftIsDropped) {
  auto a = connect("1");
  disconnect(a);
  fake->clearCalls();
  // A key-down from a client that has already left completes without error. It makes no host call
  // and records no hold, so no later release has anything to undo.
  EXPECT_EQ(finishTask(keyboard()._handleKeyDown(a, "capslock")), std::nullopt);
  EXPECT_TRUE(fake->calls().empty());
  EXPECT_FALSE(keyboard().isCapsLockHeld());
}

TEST_F(KeyboardCommandsTest, FailedReleaseDoesNotKeepTheOthersDown) {
  auto a = connect("1");
  finishTask(keyboard()._handleKeyDown(a, "shift"));
  finishTask(keyboard()._handleKeyDown(a, "cmd"));
  finishTask(keyboard()._handleKeyDown(a, "capslock"));
  fake->clearCalls();
  // Only the first keyUp fails; every remaining key, caps lock included, is still sent.
  fake->failNext("keyUp");
  disconnect(a);
  EXPECT_EQ(keysLetGo(), kModifierRelease + QStringList{"capslock"});
}

TEST_F(KeyboardCommandsTest, ClipboardReadFailureIsLoggedAsClipboardError) {
  fake->failNext("getClipboard", "pasteboard gone");
  // The read failure still completes the task, and the host's message follows a fixed prefix in
  // the log.
  EXPECT_EQ(finishTask(keyboard().replyClipboard(connect("1"))), std::nullopt);
  EXPECT_TRUE(logLines.contains("Clipboard error: pasteboard gone")) << logLines.join('\n').toStdString();
}

// The reply travels through the dispatcher's envelope to the phone's socket.
TEST_F(KeyboardCommandsTest, ClipboardReadAnswersThePhoneWithTheText) {
  // A real local server and socket pair stand in for the phone link, because the reply is written
  // to the client's channel as a text frame.
  QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QWebSocket phone;
  QStringList received;
  QObject::connect(&phone, &QWebSocket::textMessageReceived, [&](const QString& text) { received << text; });
  phone.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
  QElapsedTimer clock;
  clock.start();
  while (!server.hasPendingConnections() && clock.elapsed() < 3000) QCoreApplication::processEvents();
  ASSERT_TRUE(server.hasPendingConnections());
  std::unique_ptr<QWebSocket> desktopSide(server.nextPendingConnection());

  auto client = connect("1");
  client->encrypted = true;
  // A known session key lets the test decrypt the reply with this same session below.
  client->clientSession.aesKey = Key32{7, 1, 2, 3};
  client->channel = desktopSide.get();
  controller->clientChannels[client->id] = desktopSide.get();

  // An empty clipboard is answered too, with an empty content field, not skipped.
  for (const QString& text : {QStringLiteral("copied ✓"), QString()}) {
    received.clear();
    fake->clipboardText = text;
    EXPECT_EQ(finishTask(keyboard().replyClipboard(client)), std::nullopt);
    clock.restart();
    while (received.isEmpty() && clock.elapsed() < 3000) QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 1);
    const QString plain = EncryptionUtils::decryptData(client->clientSession, received[0]);
    ASSERT_FALSE(plain.isEmpty());
    const auto envelope = engine::Value::parse(plain.toStdString());
    EXPECT_EQ(envelope["type"], "clipboard_content");
    EXPECT_EQ(envelope["data"], callArgs({{"content", text.toStdString()}}));
  }
  // Checked across both rounds: no log line may contain the copied text.
  EXPECT_FALSE(logLines.join('\n').contains("copied")) << "clipboard contents must not be logged";
  // Cleared so the controller keeps no pointer to the socket after desktopSide is destroyed at the
  // end of the scope.
  controller->clientChannels.clear();
}

}  // namespace
}  // namespace glidex
