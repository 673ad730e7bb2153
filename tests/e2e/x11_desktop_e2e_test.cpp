/*
 * Drives the real program against a real X server (Xvfb with two monitors side by side) through a
 * phone on loopback, and checks what arrives with an X client that records events. One Shared
 * bundle is built in SetUpTestSuite and reused by every test, so the pointer position, clipboard
 * and monitor layout carry over from one test to the next. Each test's SetUp first applies the
 * suite's stored skip reason or set-up failure, then empties the recorder. Tests send control
 * messages and then poll the recorder, the clipboard through xclip, the saved file or the phone's
 * replies until the expected result shows up or the wait times out.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryFile>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/phone_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/x11_event_recorder.h"
#include "tests/support/xvfb_server.h"

#include <X11/Xlib.h>

namespace glidex::test {
namespace {

using std::chrono::seconds;
using Kind = RecordedXEvent::Kind;

// The real program driving a real X server (Xvfb with two side-by-side
// monitors), a phone on loopback, and an X client recording what arrives: one
// of each for the suite, each test starting from a clean record.
class X11DesktopEndToEnd : public ::testing::Test {
 protected:
  // Each monitor is 1280 pixels wide and both are 1024 high, so the X screen is started at
  // 2560×1024 and the right monitor begins at x = 1280.
  static constexpr int kMonitorWidth = 1280;
  static constexpr int kHeight = 1024;

  // Members are destroyed in reverse order (phone, program, recorder, xvfb), so the X server
  // outlives every client of it.
  struct Shared {
    XvfbServer xvfb;
    X11EventRecorder recorder;
    ProgramUnderTest program;
    std::unique_ptr<PhoneClient> phone;
  };

  // Setup stops at the first step that fails. A missing environment is recorded as a skip, and any
  // other problem as a failure, so that each test reports it from SetUp instead of the suite
  // aborting.
  static void SetUpTestSuite() {
    // Made even when the suite is skipped: the tests' references point into it.
    shared = std::make_unique<Shared>();
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
      skipReason = "no Secret Service session (run under scripts/with-test-session.sh)";
      return;
    }
    if (!XvfbServer::isInstalled()) {
      skipReason = "Xvfb is not installed";
      return;
    }
    // The left monitor is bound to the output "screen" and the right one to none; the program
    // should report both.
    if (!shared->xvfb.start(2 * kMonitorWidth, kHeight) || !setMonitor("left", 0, QStringLiteral("screen")) ||
        !setMonitor("right", kMonitorWidth, QStringLiteral("none")) || !shared->recorder.open(shared->xvfb.displayName())) {
      setUpFailure = "the X server, its monitors or the recorder did not come up";
      return;
    }
    ProgramUnderTest& program = shared->program;
    // Started as from a fresh root console, without any locale variable: what it
    // types, logs and saves stays Unicode all the same.
    for (const QString& name : QProcessEnvironment::systemEnvironment().keys()) {
      if (name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") || name.startsWith(QLatin1String("LC_"))) {
        qunsetenv(name.toLocal8Bit().constData());
      }
    }
    program.captureLog();
    // The dialog script answers every alert "yes" and the save dialog with receivedFilePath. That
    // path needs program.filesDir(), so it is built after Shared exists.
    if (!program.writeDialogScript(R"({"alerts": ["yes"], "files": [")" + receivedFilePath().toUtf8() + R"("]})")) {
      setUpFailure = "the dialog script could not be written";
      return;
    }
    program.setEnvironment(QStringLiteral("DISPLAY"), shared->xvfb.displayName());
    program.setEnvironment(QStringLiteral("GLIDEX_DESKTOP"), QStringLiteral("x11"));
    program.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (!program.start() || !program.waitForControlPort()) {
      setUpFailure = "the program did not start";
      return;
    }
    shared->phone = std::make_unique<PhoneClient>();
    // On failure the phone stays allocated, but setUpFailure makes every test fail in SetUp.
    if (!shared->phone->connectTo(program.controlPort()) ||
        !shared->phone->handshake(QStringLiteral("X11 Phone"), seconds(10)) ||
        !shared->phone->auth(std::nullopt, seconds(15))) {
      setUpFailure = "the phone did not get in";
    }
  }

  // The phone is closed before the program is stopped, and only then are the recorder and Xvfb
  // destroyed by the reset.
  static void TearDownTestSuite() {
    if (shared) {
      shared->phone.reset();
      shared->program.stop();
    }
    shared.reset();
  }

  // The recorder is drained before it is cleared, so events still queued from the previous test
  // are pulled in and then thrown away instead of turning up in this test.
  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_TRUE(setUpFailure.empty()) << setUpFailure;
    recorder.drain();
    recorder.clear();
  }

  // The geometry follows xrandr's width/mm x height/mm +x+y form; for the right monitor it is
  // "1280/338x1024/270+1280+0".
  static bool setMonitor(const char* name, int x, const QString& outputs) {
    const QString geometry = QStringLiteral("%1/338x%2/270+%3+0").arg(kMonitorWidth).arg(kHeight).arg(x);
    return shared->xvfb.run(QStringLiteral("xrandr"),
                    {QStringLiteral("--setmonitor"), QString::fromLatin1(name), geometry, outputs});
  }

  // The name holds non-ASCII letters and an emoji, which a program started without any locale must
  // still keep intact.
  static QString receivedFileName() { return QStringLiteral("Grüße aus Köln 😀.txt"); }
  static QString receivedFilePath() { return QDir(shared->program.filesDir()).filePath(receivedFileName()); }

  // Waits until the recorder has seen `count` events of the given kinds.
  std::vector<RecordedXEvent> waitForEvents(const std::vector<Kind>& kinds, std::size_t count) {
    // On timeout the function returns whatever matched so far. Callers compare the size or the
    // contents, so a shortfall shows up as a wrong list rather than as an empty one.
    std::vector<RecordedXEvent> matching;
    waitUntil(
        [&] {
          recorder.drain();
          matching.clear();
          for (const RecordedXEvent& event : recorder.events()) {
            if (std::find(kinds.begin(), kinds.end(), event.kind) != kinds.end()) matching.push_back(event);
          }
          return matching.size() >= count;
        },
        seconds(10));
    return matching;
  }

  // The comparison is against the recorder's last known pointer position, in screen pixels.
  bool pointerReaches(int x, int y) {
    // Generous: under the sanitizers on a loaded machine the program's first calls are slow.
    return waitUntil([&] { return recorder.pointer() == std::pair{x, y}; }, seconds(30));
  }

  static inline std::string skipReason;
  static inline std::string setUpFailure;
  static inline std::unique_ptr<Shared> shared;

  // These references alias the shared members and are bound when each test object is constructed,
  // which happens after SetUpTestSuite.
  XvfbServer& xvfb = shared->xvfb;
  X11EventRecorder& recorder = shared->recorder;
  std::unique_ptr<PhoneClient>& phone = shared->phone;
  ProgramUnderTest& program = shared->program;
};

// Every event that is not a ButtonDown is labelled "release", so callers pass only button presses
// and releases.
std::vector<std::string> buttons(const std::vector<RecordedXEvent>& events) {
  std::vector<std::string> out;
  for (const RecordedXEvent& e : events) {
    out.push_back((e.kind == Kind::ButtonDown ? "press " : "release ") + std::to_string(e.button) + " " +
                  std::to_string(e.x) + "," + std::to_string(e.y));
  }
  return out;
}

TEST_F(X11DesktopEndToEnd, PointerMovesClicksDragsAndScrollsArriveAsAUsersWould) {
  // The middle of the second monitor, then a relative move (sensitivity 2.0).
  phone->send(QStringLiteral("mouse_move_abs"), engine::Value{{"x", 0.5}, {"y", 0.5}, {"display", "2"}});
  // Half of the right monitor gives 1280 + 640 = 1920 and 512. The relative move of (10, −5),
  // doubled by the sensitivity, then gives 1940,502.
  ASSERT_TRUE(pointerReaches(kMonitorWidth + 640, 512));
  phone->send(QStringLiteral("mouse_move"), engine::Value{{"dx", 10}, {"dy", -5}});
  ASSERT_TRUE(pointerReaches(kMonitorWidth + 660, 502));

  recorder.clear();
  phone->send(QStringLiteral("click"), engine::Value::object());
  phone->send(QStringLiteral("right_click"), engine::Value::object());
  phone->send(QStringLiteral("double_click"), engine::Value::object());
  // Eight events are expected: two for the click, two for the right click and four for the double
  // click.
  const auto clicks = waitForEvents({Kind::ButtonDown, Kind::ButtonUp}, 8);
  EXPECT_EQ(buttons(clicks), (std::vector<std::string>{"press 1 1940,502", "release 1 1940,502", "press 3 1940,502",
                                                       "release 3 1940,502", "press 1 1940,502", "release 1 1940,502",
                                                       "press 1 1940,502", "release 1 1940,502"}));

  // A drag: the motion between press and release carries the held button.
  recorder.clear();
  phone->send(QStringLiteral("mouse_down"), engine::Value::object());
  phone->send(QStringLiteral("mouse_move"), engine::Value{{"dx", 0}, {"dy", 20}});
  phone->send(QStringLiteral("mouse_up"), engine::Value::object());
  const auto drag = waitForEvents({Kind::ButtonDown, Kind::ButtonUp}, 2);
  // The drag moves 20 × 2 = 40 pixels down, from y 502 to 542, so the release lands at 1940,542.
  EXPECT_EQ(buttons(drag), (std::vector<std::string>{"press 1 1940,502", "release 1 1940,542"}));

  // Up is wheel button 4; a horizontal scroll to the right is button 7.
  recorder.clear();
  phone->send(QStringLiteral("scroll"), engine::Value{{"delta", 25}});
  phone->send(QStringLiteral("scroll"), engine::Value{{"delta", -35}, {"horizontal", true}});
  // Only presses are counted; each wheel step is expected as a press of one button.
  const auto wheel = waitForEvents({Kind::ButtonDown}, 2);
  ASSERT_EQ(wheel.size(), 2u);
  EXPECT_EQ(wheel[0].button, 4u);
  EXPECT_EQ(wheel[1].button, 7u);
}

TEST_F(X11DesktopEndToEnd, KeysWithModifiersAndUnicodeTextAreTyped) {
  phone->send(QStringLiteral("key_press"), engine::Value{{"key", "Enter"}});
  phone->send(QStringLiteral("key_down"), engine::Value{{"key", "cmd"}});
  phone->send(QStringLiteral("key_press"), engine::Value{{"key", "c"}});
  phone->send(QStringLiteral("key_up"), engine::Value{{"key", "cmd"}});
  phone->send(QStringLiteral("key_down"), engine::Value{{"key", "shift"}});
  phone->send(QStringLiteral("key_press"), engine::Value{{"key", "a"}});
  phone->send(QStringLiteral("key_up"), engine::Value{{"key", "shift"}});

  // Return, then c with Control held (the command key is Control here), then A with Shift held.
  std::vector<RecordedXEvent> presses;
  // Only these three keysyms are kept, so the presses of the modifier keys themselves never enter
  // the list.
  waitUntil(
      [&] {
        recorder.drain();
        presses.clear();
        for (const RecordedXEvent& e : recorder.events()) {
          if (e.kind == Kind::KeyDown && (e.keysym == 0xff0d || e.keysym == 'c' || e.keysym == 'A')) presses.push_back(e);
        }
        return presses.size() >= 3;
      },
      seconds(10));
  // Exactly three presses are required; a repeated key press would fail this check.
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[0].keysym, 0xff0du);
  EXPECT_FALSE(presses[0].super || presses[0].shift);
  EXPECT_EQ(presses[1].keysym, static_cast<unsigned long>('c'));
  EXPECT_TRUE(presses[1].control);
  EXPECT_FALSE(presses[1].super);
  EXPECT_EQ(presses[2].keysym, static_cast<unsigned long>('A'));
  EXPECT_TRUE(presses[2].shift);
  EXPECT_FALSE(presses[2].super);

  recorder.clear();
  const QString text = QStringLiteral("héllo 👍 ünï");
  phone->send(QStringLiteral("text"), engine::Value{{"text", text.toStdString()}});
  ASSERT_TRUE(waitUntil(
      [&] {
        recorder.drain();
        // QString sizes are counted in UTF-16 units, in which the thumbs-up emoji counts as two,
        // so both sides are measured the same way.
        return recorder.typedText().size() >= text.size();
      },
      seconds(10)));
  EXPECT_EQ(recorder.typedText(), text);
}

TEST_F(X11DesktopEndToEnd, AReceivedFileKeepsItsNameInTheFolderAndTheLogWithoutALocale) {
  const QByteArray bytes = QByteArrayLiteral("Grüße\n");
  // The size is the UTF-8 byte count of the content, 8 bytes for "Grüße\n", not its character
  // count.
  phone->send(QStringLiteral("file_transfer_request"),
              engine::Value{{"name", receivedFileName().toStdString()}, {"size", bytes.size()}});
  ASSERT_TRUE(phone->waitFor(QStringLiteral("file_transfer_accepted"), seconds(10)));
  phone->send(QStringLiteral("file_transfer_start"));
  phone->sendEncryptedBinary(bytes);
  phone->send(QStringLiteral("file_transfer_end"));
  EXPECT_TRUE(waitUntil([&] { return program.output().contains(QStringLiteral("Successfully saved ") + receivedFileName()); },
                        seconds(10)))
      << program.output().toStdString();
  QFile saved(receivedFilePath());
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), bytes);
  // Two dialogs are expected; the second is the save dialog, whose proposedName must keep the
  // Unicode name unchanged.
  const QByteArrayList dialogs = program.shownDialogs();
  ASSERT_EQ(dialogs.size(), 2);
  EXPECT_EQ(engine::Value::parse(dialogs[1].toStdString())["proposedName"], receivedFileName().toStdString());
}

TEST_F(X11DesktopEndToEnd, MediaKeysWithoutAPlayerArriveAsAudioKeysAndLeaveThePointerAlone) {
  phone->send(QStringLiteral("mouse_move_abs"), engine::Value{{"x", 0.25}, {"y", 0.25}, {"display", "2"}});
  // A quarter of the right monitor gives 1280 + 320 = 1600 and 256.
  ASSERT_TRUE(pointerReaches(kMonitorWidth + 320, 256));
  recorder.drain();
  recorder.clear();
  for (const char* action : {"play_pause", "next", "previous"}) {
    phone->send(QStringLiteral("media_control"), engine::Value{{"action", action}});
  }
  const auto keys = waitForEvents({Kind::KeyDown}, 3);
  std::vector<std::string> names;
  for (const RecordedXEvent& e : keys) names.emplace_back(XKeysymToString(e.keysym));
  EXPECT_EQ(names, (std::vector<std::string>{"XF86AudioPlay", "XF86AudioNext", "XF86AudioPrev"}));
  EXPECT_EQ(recorder.pointer(), (std::pair{kMonitorWidth + 320, 256}));
  // The recorder was cleared after the pointer arrived, so any motion event here would come from
  // the media keys.
  for (const RecordedXEvent& e : recorder.events()) EXPECT_NE(e.kind, Kind::Motion) << e.x << "," << e.y;
}

TEST_F(X11DesktopEndToEnd, TheClipboardRoundTripsWithAnotherXClient) {
  phone->send(QStringLiteral("set_clipboard"), engine::Value{{"content", "from the phone ✓"}});
  QString seen;
  EXPECT_TRUE(waitUntil(
      [&] {
        // The phone's set_clipboard takes effect asynchronously, so xclip is polled until it
        // returns the text.
        xvfb.run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")},
                 &seen);
        return seen == QStringLiteral("from the phone ✓");
      },
      seconds(10)))
      << seen.toStdString();

  QTemporaryFile source;
  ASSERT_TRUE(source.open());
  source.write(QStringLiteral("from another X client").toUtf8());
  source.flush();
  ASSERT_TRUE(xvfb.run(QStringLiteral("xclip"),
                       {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"), source.fileName()}));
  // The program learns it lost the clipboard a moment after the other client took it.
  engine::Value last;
  // Each round sends a fresh request and waits up to 5 s for its answer; last keeps the most
  // recent reply so a failure can print it.
  EXPECT_TRUE(waitUntil(
      [&] {
        phone->send(QStringLiteral("get_clipboard"));
        if (const auto content = phone->waitFor(QStringLiteral("clipboard_content"), seconds(5))) last = *content;
        return last.is_object() && last["content"] == "from another X client";
      },
      seconds(10)))
      << last.dump();
}

TEST_F(X11DesktopEndToEnd, DisplaysComeFromTheMonitorsAndTheirChangesReachThePhone) {
  // Lists pushed before this test are not its answers.
  while (phone->waitFor(QStringLiteral("displays"), std::chrono::milliseconds(200))) {
  }
  phone->send(QStringLiteral("get_displays"));
  auto reply = phone->waitFor(QStringLiteral("displays"), seconds(10));
  ASSERT_TRUE(reply);
  ASSERT_EQ((*reply)["displays"].size(), 2u);
  const auto& second = (*reply)["displays"][1];
  EXPECT_EQ(second["name"], "right");
  EXPECT_EQ(second["x"], kMonitorWidth);
  EXPECT_EQ(second["y"], 0);
  EXPECT_EQ(second["w"], kMonitorWidth);
  EXPECT_EQ(second["h"], kHeight);

  // Deleting the right monitor should push a list with a count of 1 to the phone without any
  // request, and adding it back should push a count of 2.
  ASSERT_TRUE(xvfb.run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("right")}));
  reply = phone->waitFor(QStringLiteral("displays"), seconds(10));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["count"], 1);

  ASSERT_TRUE(setMonitor("right", kMonitorWidth, QStringLiteral("none")));
  reply = phone->waitFor(QStringLiteral("displays"), seconds(10));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["count"], 2);
}

}  // namespace
}  // namespace glidex::test
