/*
 * Tests the macOS control service by pairing it with a fake host channel that records each method
 * call and can script, hold back or fail its answers. Table-driven cases check each wrapper's
 * method name, the JSON kinds of its arguments, and whether a failure is logged or silent. Query
 * cases check what each reply gives on null, on a wrong kind and on a host error. Later tests hold
 * answers back to check ordering: composite key sequences send one step per answer, and relative
 * mouse moves are summed while one is in flight. The fixture collects Error-level log lines into
 * errors.
 */
#include "app/core/services/macos_control_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>
#include <functional>
#include <limits>

#include "app/core/utils/logger.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/fake_system_control.h"

namespace glidex {
namespace {

using engine::MethodResponse;
using engine::Value;

// Awaits a task with a result on the test's loop.
template <class T>
T resultOf(QCoro::Task<T> task) {
  // Wraps the task in a Task<> that stores its value in out, so finishTask can drive it. On
  // failure the test is marked failed and T{} is returned, so callers can keep comparing.
  std::optional<T> out;
  const auto error = finishTask([](QCoro::Task<T> inner, std::optional<T>& slot) -> QCoro::Task<> {
    slot = co_await std::move(inner);
  }(std::move(task), out));
  EXPECT_FALSE(error) << *error;
  return out.value_or(T{});
}

void spin() {
  // Five passes of the event loop let queued answers, and the resumptions they cause, run before a
  // check.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool spinUntil(const std::function<bool()>& done) {
  // Runs at most 500 rounds of up to 10 ms each, and returns a final check so a timeout reads as
  // false.
  for (int i = 0; i < 500 && !done(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

class MacOSControlServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only Error-level lines are kept, so Info messages such as the init notice do not count
    // against a test.
    previousSink_ = Logger::setSink([this](Logger::Level level, const QString& line) {
      if (level == Logger::Level::Error) errors.push_back(line);
    });
  }
  void TearDown() override {
    // Answers every call a test left held and runs the loop, so those awaits finish before the
    // sink is restored and the members are destroyed.
    host.releaseAllHeld();
    spin();
    Logger::setSink(previousSink_);
  }

  FakeHostChannel host;
  // Declared after host, so host is built first and its messenger exists when the service is
  // constructed.
  MacOSControlService service{host.libraryMessenger()};
  // Error-level log lines since the last clear.
  std::vector<QString> errors;

 private:
  Logger::Sink previousSink_;
};

// ---- the wrappers: what each sends, and what a failing call leaves behind ----

struct WrapperCase {
  const char* name;
  std::function<QCoro::Task<>(MacOSControlService&)> run;
  const char* method;
  const char* arguments;  // the argument map as JSON (kinds visible: 2.0 vs 2), or "null"
  const char* logText;    // nullptr: the operation is silent
};

// These rows also drive the failure test. Arguments show int versus double kinds. Key names are
// lowercased (A to a, ÄÖ to äö) but button names are not. Scroll sends a step rather than the raw
// value: 25 becomes amount 3, direction 1, and -250 becomes amount 10, direction -1. The two rows
// with nullptr must stay silent.
const WrapperCase kWrappers[] = {
    {"click", [](auto& s) { return s.click("Middle"); }, "click", R"({"button":"Middle"})", "Failed to click: "},
    {"doubleClick", [](auto& s) { return s.doubleClick(); }, "doubleClick", "null", "Failed to double click: "},
    {"moveMouseAbs", [](auto& s) { return s.moveMouseAbs(0.5, 0.25, std::nullopt); }, "moveMouseAbs",
     R"({"x":0.5,"y":0.25,"display":null})", "Failed to move mouse absolutely: "},
    {"moveMouseAbsDisplay", [](auto& s) { return s.moveMouseAbs(1, 0, QString("2")); }, "moveMouseAbs",
     R"({"x":1.0,"y":0.0,"display":"2"})", "Failed to move mouse absolutely: "},
    {"scroll", [](auto& s) { return s.scroll(25); }, "scroll", R"({"amount":3,"direction":1})", "Failed to scroll: "},
    {"scrollZero", [](auto& s) { return s.scroll(0); }, "scroll", R"({"amount":1,"direction":-1})",
     "Failed to scroll: "},
    {"scrollHorizontal", [](auto& s) { return s.scrollHorizontal(-250); }, "scrollHorizontal",
     R"({"amount":10,"direction":-1})", "Failed to scroll horizontally: "},
    {"keyPress", [](auto& s) { return s.keyPress("A"); }, "keyPress", R"({"key":"a"})", "Failed to press key: "},
    {"keyDownUnicode", [](auto& s) { return s.keyDown("ÄÖ"); }, "keyDown", R"({"key":"äö"})", "Failed to key down: "},
    {"keyUp", [](auto& s) { return s.keyUp("Shift"); }, "keyUp", R"({"key":"shift"})", "Failed to key up: "},
    {"typeText", [](auto& s) { return s.typeText("Hello World"); }, "typeText", R"({"text":"Hello World"})",
     "Failed to type text: "},
    {"showCursor", [](auto& s) { return s.showCursor(); }, "showCursor", "null", "Failed to show cursor: "},
    {"showLaser", [](auto& s) { return s.showLaser(); }, "showLaser", "null", "Failed to show laser: "},
    {"hideLaser", [](auto& s) { return s.hideLaser(); }, "hideLaser", "null", "Failed to hide laser: "},
    {"setClipboard", [](auto& s) { return s.setClipboard("Copy Me"); }, "setClipboard", R"({"text":"Copy Me"})",
     nullptr},
    {"mediaPlayPause", [](auto& s) { return s.mediaPlayPause(); }, "mediaPlayPause", "null", "Failed to play/pause: "},
    {"mediaNext", [](auto& s) { return s.mediaNext(); }, "mediaNext", "null", "Failed to skip next: "},
    {"mediaPrevious", [](auto& s) { return s.mediaPrevious(); }, "mediaPrevious", "null", "Failed to skip previous: "},
    {"volumeUp", [](auto& s) { return s.volumeUp(); }, "volumeUp", "null", "Failed to increase volume: "},
    {"volumeDown", [](auto& s) { return s.volumeDown(); }, "volumeDown", "null", "Failed to decrease volume: "},
    {"volumeMute", [](auto& s) { return s.volumeMute(); }, "volumeMute", "null", "Failed to mute volume: "},
    {"mediaSeek", [](auto& s) { return s.mediaSeek(42); }, "mediaSeek", R"({"position":42.0})", "Failed to seek: "},
    {"lockScreen", [](auto& s) { return s.lockScreen(); }, "lockScreen", "null", "Failed to lock screen: "},
    {"sleepSystem", [](auto& s) { return s.sleepSystem(); }, "sleepSystem", "null", "Failed to sleep: "},
    {"shutdownSystem", [](auto& s) { return s.shutdownSystem(); }, "shutdownSystem", "null", "Failed to shutdown: "},
    {"restartSystem", [](auto& s) { return s.restartSystem(); }, "restartSystem", "null", "Failed to restart: "},
    {"launchApp", [](auto& s) { return s.launchApp("com.apple.Safari"); }, "launchApp",
     R"({"bundleId":"com.apple.Safari"})", "Failed to launch app: "},
    {"moveWindowToDisplay", [](auto& s) { return s.moveWindowToDisplay("69733382"); }, "moveWindowToDisplay",
     R"({"display":"69733382"})", "Failed to move window to display: "},
    {"openAccessibilitySettings", [](auto& s) { return s.openAccessibilitySettings(); }, "openAccessibilitySettings",
     "null", "Failed to open accessibility settings: "},
    {"openScreenRecordingSettings", [](auto& s) { return s.openScreenRecordingSettings(); },
     "openScreenRecordingSettings", "null", "Failed to open screen-recording settings: "},
    {"resetScreenCapture", [](auto& s) { return s.resetScreenCapture(); }, "resetScreenCapture", "null", nullptr},
};

TEST_F(MacOSControlServiceTest, EachWrapperSendsItsMethodWithArgumentsOfTheRightKinds) {
  for (const auto& row : kWrappers) {
    SCOPED_TRACE(row.name);
    host.clearCalls();
    // Each wrapper must complete without error and send exactly one call.
    ASSERT_FALSE(finishTask(row.run(service)));
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(host.calls()[0].method, row.method);
    EXPECT_EQ(host.calls()[0].arguments.dump(), row.arguments);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(MacOSControlServiceTest, FailingCallsCompleteAndLogTheirTextUnlessSilent) {
  // Two failure kinds are scripted in turn, each with the text its log line must carry after the
  // wrapper's prefix.
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> failures = {
      {"ERROR: host failed", [this](const std::string& m) { host.answerError(m); }},
      {"No implementation found for method ", [this](const std::string& m) { host.answerNotImplemented(m); }},
  };
  for (const auto& [failureText, fail] : failures) {
    for (const auto& row : kWrappers) {
      SCOPED_TRACE(std::string(row.name) + " / " + failureText);
      fail(row.method);
      errors.clear();
      ASSERT_FALSE(finishTask(row.run(service))) << "a logged or silent wrapper must not fail its caller";
      if (!row.logText) {
        EXPECT_TRUE(errors.empty());
      } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].startsWith(QString(row.logText) + failureText)) << errors[0].toStdString();
      }
      // Unscripted so the next row answers normally, even rows that share a method, such as the
      // two moveMouseAbs or two scroll rows.
      host.unscript(row.method);
    }
  }
}

// ---- replies and their defaults ----

struct BoolQueryCase {
  const char* name;
  std::function<QCoro::Task<bool>(MacOSControlService&)> run;
  const char* method;
  bool onNull;        // what a null reply gives
  bool nullIsLogged;  // a null reply is a failure (logged) rather than "no"
  bool onFailure;
  const char* logText;
};

// The two accessibility queries default to true and treat a null reply as a logged failure; the
// others read null as a plain false. supportsMediaSeek asks the host supportsNowPlaying and shares
// its log text.
const BoolQueryCase kBoolQueries[] = {
    {"isAccessibilityTrusted", [](auto& s) { return s.isAccessibilityTrusted(); }, "isAccessibilityTrusted", true, true,
     true, "Failed to check accessibility trust: "},
    {"requestAccessibilityPermission", [](auto& s) { return s.requestAccessibilityPermission(); },
     "requestAccessibilityPermission", true, true, true, "Failed to request accessibility permission: "},
    {"screenPermissionGranted", [](auto& s) { return s.screenPermissionGranted(); }, "screenPermissionGranted", false,
     false, false, "Failed to read screen-capture permission: "},
    {"requestScreenPermission", [](auto& s) { return s.requestScreenPermission(); }, "requestScreenPermission", false,
     false, false, "Failed to request screen-capture permission: "},
    {"supportsWindowMove", [](auto& s) { return s.supportsWindowMove(); }, "supportsWindowMove", false, false, false,
     "Failed to query window-move support: "},
    {"supportsNowPlaying", [](auto& s) { return s.supportsNowPlaying(); }, "supportsNowPlaying", false, false, false,
     "Failed to probe now playing support: "},
    {"supportsMediaSeek", [](auto& s) { return s.supportsMediaSeek(); }, "supportsNowPlaying", false, false, false,
     "Failed to probe now playing support: "},
};

// Each query is run against true, false, null, a reply of the wrong kind and a host error.
TEST_F(MacOSControlServiceTest, BooleanQueriesTakeTheReplyAndFallBackToTheirDefaults) {
  for (const auto& row : kBoolQueries) {
    SCOPED_TRACE(row.name);
    for (const bool answer : {true, false}) {
      // A real boolean reply is returned as is and never logged.
      host.answer(row.method, answer);
      errors.clear();
      EXPECT_EQ(resultOf(row.run(service)), answer);
      EXPECT_TRUE(errors.empty());
    }

    host.answer(row.method, nullptr);
    errors.clear();
    EXPECT_EQ(resultOf(row.run(service)), row.onNull);
    EXPECT_EQ(errors.size(), row.nullIsLogged ? 1u : 0u);
    if (row.nullIsLogged && !errors.empty()) {
      EXPECT_TRUE(errors[0].startsWith(row.logText));
    }

    // A reply of the wrong kind is a failure for every query.
    host.answer(row.method, "yes");
    errors.clear();
    EXPECT_EQ(resultOf(row.run(service)), row.onFailure);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].startsWith(row.logText)) << errors[0].toStdString();

    // The host's error text is added to the query's prefix word for word, and each query sends
    // null arguments.
    host.answerError(row.method);
    errors.clear();
    EXPECT_EQ(resultOf(row.run(service)), row.onFailure);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], QString(row.logText) + "ERROR: host failed");
    EXPECT_EQ(host.calls().back().method, row.method);
    EXPECT_TRUE(host.calls().back().arguments.is_null());
  }
}

TEST_F(MacOSControlServiceTest, TextRepliesGiveEmptyTextForNullAndOnFailure) {
  // getClipboard turns both null and failure into empty text and logs nothing.
  host.answer("getClipboard", "copied");
  EXPECT_EQ(resultOf(service.getClipboard()), "copied");
  host.answer("getClipboard", nullptr);
  EXPECT_EQ(resultOf(service.getClipboard()), "");
  host.answerError("getClipboard");
  EXPECT_EQ(resultOf(service.getClipboard()), "");
  EXPECT_TRUE(errors.empty()) << "the clipboard read is silent";

  // The icon reply string is passed through as is, and the bundle id goes under bundleId.
  host.answer("getAppIcon", "iVBORw0KGgo=");
  EXPECT_EQ(resultOf(service.getAppIcon("com.apple.Safari")), "iVBORw0KGgo=");
  EXPECT_EQ(host.calls().back().arguments.dump(), R"({"bundleId":"com.apple.Safari"})");
  host.answer("getAppIcon", nullptr);
  EXPECT_EQ(resultOf(service.getAppIcon("com.apple.Safari")), "");
  EXPECT_TRUE(errors.empty());

  // The phone-supplied identifier cannot break the log line.
  host.answerError("getAppIcon");
  // The newline in the phone-supplied id is written escaped as a backslash and n, so each error
  // stays on one log line.
  EXPECT_EQ(resultOf(service.getAppIcon("evil\nINFO forged")), "");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Failed to get app icon for evil\\nINFO forged: ERROR: host failed");
}

TEST_F(MacOSControlServiceTest, ListRepliesAreCopiedMapByMapOrFallBackToAnEmptyList) {
  // The second map is sparse; the same data serves both list methods, since only the shape of the
  // reply is checked.
  const Value displays = Value::parse(R"([{"id":"1","name":"Built-in","x":0,"y":0,"w":1512,"h":982,
      "scale":2.0,"pxW":3024,"pxH":1964,"primary":true},{"id":"2","primary":false}])");
  struct ListCase {
    const char* method;
    std::function<QCoro::Task<ValueList>(MacOSControlService&)> run;
    const char* logText;
  };
  const ListCase cases[] = {
      {"getDisplays", [](auto& s) { return s.getDisplays(); }, "Failed to get displays: "},
      {"getRunningApps", [](auto& s) { return s.getRunningApps(); }, "Failed to get running apps: "},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.method);
    host.answer(row.method, displays);
    errors.clear();
    const ValueList copies = resultOf(row.run(service));
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].dump(), displays[0].dump()) << "same keys, values and order";
    EXPECT_TRUE(errors.empty());

    // Null, a list with a non-map element, and a bare map each give an empty list and exactly one
    // logged error; one bad element discards the whole list.
    for (const Value& bad : {Value(nullptr), Value::parse(R"([{"id":"1"}, 5])"), Value::parse(R"({"id":"1"})")}) {
      host.answer(row.method, bad);
      errors.clear();
      EXPECT_TRUE(resultOf(row.run(service)).empty()) << bad.dump();
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(errors[0].startsWith(row.logText));
    }
  }
}

TEST_F(MacOSControlServiceTest, NowPlayingIsAMapOrNothing) {
  const Value track = Value::parse(R"({"title":"Song","artist":"A","playing":true,"duration":200.5})");
  host.answer("getNowPlaying", track);
  const auto playing = resultOf(service.getNowPlaying(true));
  ASSERT_TRUE(playing);
  EXPECT_EQ(playing->dump(), track.dump());
  // includeArt is always sent explicitly, and the call without an argument sends false.
  EXPECT_EQ(host.calls().back().arguments.dump(), R"({"includeArt":true})");

  resultOf(service.getNowPlaying());
  EXPECT_EQ(host.calls().back().arguments.dump(), R"({"includeArt":false})");

  // A null, list or string reply means nothing is playing and is not logged; only a host error is.
  for (const Value& other : {Value(nullptr), Value::parse("[1,2]"), Value("title")}) {
    host.answer("getNowPlaying", other);
    EXPECT_FALSE(resultOf(service.getNowPlaying()));
  }
  EXPECT_TRUE(errors.empty()) << "a reply that is not a map is no failure";

  host.answerError("getNowPlaying");
  EXPECT_FALSE(resultOf(service.getNowPlaying()));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Failed to read now playing: ERROR: host failed");
}

TEST_F(MacOSControlServiceTest, CaptureAndCursorPassTheReplyOnAndFailSilentlyToNull) {
  const Value frame = Value::parse(R"({"w":640,"h":400,"unchanged":false})");
  host.answer("captureScreen", frame);
  // The frame reply comes back unchanged. The call carries display, maxWidth, quality and force,
  // with a missing display sent as null.
  EXPECT_EQ(resultOf(service.captureScreen(std::nullopt, false, 1280, 60)), frame);
  EXPECT_EQ(host.calls().back().arguments.dump(), R"({"display":null,"maxWidth":1280,"quality":60,"force":false})");
  resultOf(service.captureScreen(QString("2"), true, 320, 90));
  EXPECT_EQ(host.calls().back().arguments.dump(), R"({"display":"2","maxWidth":320,"quality":90,"force":true})");

  host.answer("screenCursor", Value::parse(R"({"onDisplay":true,"x":0.5,"y":0.5})"));
  EXPECT_EQ(resultOf(service.screenCursor(QString("1")))["x"], 0.5);
  EXPECT_EQ(host.calls().back().arguments.dump(), R"({"display":"1"})");

  // Both failure kinds give a null value without any log line.
  host.answerError("captureScreen");
  host.answerNotImplemented("screenCursor");
  EXPECT_TRUE(resultOf(service.captureScreen(std::nullopt, false, 1280, 60)).is_null());
  EXPECT_TRUE(resultOf(service.screenCursor(std::nullopt)).is_null());
  EXPECT_TRUE(errors.empty());
}

TEST_F(MacOSControlServiceTest, ButtonPressAndReleaseLetTheirFailuresThrough) {
  // Unlike the other wrappers, press and release return the host's failure to the caller with its
  // error code, and a not-implemented answer fails too. click still swallows its failure.
  EXPECT_FALSE(finishTask(service.mouseDown("left")));
  EXPECT_FALSE(finishTask(service.mouseUp("Right")));
  EXPECT_EQ(host.calls()[0].arguments.dump(), R"({"button":"left"})");
  EXPECT_EQ(host.calls()[1].arguments.dump(), R"({"button":"Right"})");

  host.answerError("mouseDown", "INVALID_ARGS", "nope");
  host.answerNotImplemented("mouseUp");
  const auto downError = finishTask(service.mouseDown("left"));
  ASSERT_TRUE(downError);
  EXPECT_NE(downError->find("INVALID_ARGS"), std::string::npos);
  EXPECT_TRUE(finishTask(service.mouseUp("left")));

  host.answerError("click");
  EXPECT_FALSE(finishTask(service.click("left")));
}

// ---- composite operations ----

TEST_F(MacOSControlServiceTest, ReleaseModifiersSendsAllEightKeyUpsInOrderEvenWhenTheyFail) {
  // Every keyUp is failed, yet all eight are sent in the fixed order with one log line each, and
  // the release itself still completes.
  host.answerError("keyUp");
  ASSERT_FALSE(finishTask(service.releaseModifiers()));
  std::vector<std::string> keys;
  for (const auto& call : host.callsTo("keyUp")) keys.push_back(call.arguments["key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"shift", "control", "ctrl", "alt", "option", "command", "cmd", "win"}));
  EXPECT_EQ(host.calls().size(), 8u);
  EXPECT_EQ(errors.size(), 8u);
}

TEST_F(MacOSControlServiceTest, CompositeKeySequencesSendEachStepAfterTheLastWasAnswered) {
  // Holding each key method's answer lets the test advance the sequence one answer at a time.
  host.hold("keyDown");
  host.hold("keyPress");
  host.hold("keyUp");
  bool done = false;
  // done turns true only after the whole toggleFullscreen sequence has completed.
  auto sequence = [](QCoro::Task<> task, bool& flag) -> QCoro::Task<> {
    co_await std::move(task);
    flag = true;
  }(service.toggleFullscreen(), done);
  // Five steps: two key-downs, the key press, then the two key-ups in reverse order.
  for (int step = 1; step <= 5; ++step) {
    ASSERT_TRUE(host.waitForCalls(step));
    spin();
    EXPECT_EQ(host.calls().size(), static_cast<std::size_t>(step)) << "the next step waits for this answer";
    // A failing step is logged by that step and the sequence goes on.
    host.releaseHeld(step == 3 ? MethodResponse::error("ERROR", "stuck") : MethodResponse::success());
  }
  ASSERT_TRUE(spinUntil([&] { return done; }));
  std::vector<std::string> steps;
  for (const auto& call : host.calls()) steps.push_back(call.method + " " + call.arguments["key"].get<std::string>());
  EXPECT_EQ(steps, (std::vector<std::string>{"keyDown control", "keyDown command", "keyPress f", "keyUp command",
                                             "keyUp control"}));

  host.clearCalls();
  host.unscript("keyDown");
  host.unscript("keyPress");
  host.unscript("keyUp");
  // With answers no longer held, minimizeForegroundWindow runs to the end inside finishTask:
  // command down, m pressed, command up.
  ASSERT_FALSE(finishTask(service.minimizeForegroundWindow()));
  steps.clear();
  for (const auto& call : host.calls()) steps.push_back(call.method + " " + call.arguments["key"].get<std::string>());
  EXPECT_EQ(steps, (std::vector<std::string>{"keyDown command", "keyPress m", "keyUp command"}));
}

// ---- relative moves through the coalescer ----

TEST_F(MacOSControlServiceTest, RelativeMovesAreScaledSummedWhileInFlightAndKeepTheirFractions) {
  ASSERT_FALSE(finishTask(service.moveMouse(1, 1)));
  ASSERT_TRUE(host.waitForCalls(1));
  EXPECT_EQ(host.calls()[0].arguments.dump(), R"({"dx":2.0,"dy":2.0})") << "default sensitivity 2.0";

  service.mouseSensitivity.set(1.0);
  host.clearCalls();
  // While the first move is held in flight, five more 1-pixel moves are summed rather than queued,
  // so the next call carries dx 5.0.
  host.hold("moveMouse");
  finishTask(service.moveMouse(1, 0));
  ASSERT_TRUE(host.waitForCalls(1));
  for (int i = 0; i < 5; ++i) finishTask(service.moveMouse(1, 0));
  spin();
  EXPECT_EQ(host.calls().size(), 1u) << "one move in flight at a time";
  host.unscript("moveMouse");
  host.releaseHeld();
  ASSERT_TRUE(host.waitForCalls(2));
  spin();
  ASSERT_EQ(host.calls().size(), 2u);
  EXPECT_EQ(host.calls()[1].arguments.dump(), R"({"dx":5.0,"dy":0.0})");

  host.clearCalls();
  // 0.6 is below one pixel and is kept. A second 0.6 makes 1.2, of which 1.0 is sent and 0.2 kept.
  finishTask(service.moveMouse(0.6, 0));
  spin();
  EXPECT_TRUE(host.calls().empty()) << "sub-pixel moves wait for more";
  finishTask(service.moveMouse(0.6, 0));
  ASSERT_TRUE(host.waitForCalls(1));
  EXPECT_EQ(host.calls()[0].arguments.dump(), R"({"dx":1.0,"dy":0.0})");

  // After this send, the kept fractions are -0.5 and 0.7, and they carry into the next move.
  host.clearCalls();
  finishTask(service.moveMouse(-1.7, 2.7));  // with the 0.2 left over: -1.5, 2.7
  ASSERT_TRUE(host.waitForCalls(1));
  EXPECT_EQ(host.calls()[0].arguments.dump(), R"({"dx":-1.0,"dy":2.0})") << "truncated toward zero";
}

TEST_F(MacOSControlServiceTest, PressesAndAbsoluteMovesWaitForTheMovesBeforeThem) {
  service.mouseSensitivity.set(1.0);
  // The first move is held, so the press, the absolute move and a later relative move all arrive
  // while it is in flight.
  host.hold("moveMouse");
  finishTask(service.moveMouse(3, 0));
  ASSERT_TRUE(host.waitForCalls(1));

  bool downDone = false;
  bool absDone = false;
  auto down = [](MacOSControlService& s, bool& flag) -> QCoro::Task<> {
    co_await s.mouseDown("left");
    flag = true;
  }(service, downDone);
  auto abs = [](MacOSControlService& s, bool& flag) -> QCoro::Task<> {
    co_await s.moveMouseAbs(0.5, 0.5, std::nullopt);
    flag = true;
  }(service, absDone);
  finishTask(service.moveMouse(2, 0));  // arrives after the press was asked for
  spin();
  // Nothing else is sent while the held move is unanswered.
  EXPECT_EQ(host.methods(), (std::vector<std::string>{"moveMouse"}));

  // The move in flight ends first; the press and the absolute move follow it,
  // and the move that came after them goes last.
  host.unscript("moveMouse");
  host.releaseHeld();
  ASSERT_TRUE(host.waitForCalls(4));
  spin();
  EXPECT_TRUE(downDone);
  EXPECT_TRUE(absDone);
  EXPECT_EQ(host.methods(), (std::vector<std::string>{"moveMouse", "mouseDown", "moveMouseAbs", "moveMouse"}));
}

TEST_F(MacOSControlServiceTest, NonFiniteMovesNeverReachTheHost) {
  // Relative moves drop non-finite input without logging. This includes 10 times a sensitivity of
  // 1e308, which overflows to infinity.
  constexpr double inf = std::numeric_limits<double>::infinity();
  finishTask(service.moveMouse(inf, 1));
  finishTask(service.moveMouse(std::nan(""), 0));
  service.mouseSensitivity.set(1e308);
  finishTask(service.moveMouse(10, 0));  // the product overflows
  finishTask(service.moveMouseAbs(std::nan(""), 0.5, std::nullopt));
  finishTask(service.scroll(-inf));
  spin();
  EXPECT_TRUE(host.calls().empty());
  EXPECT_EQ(errors.size(), 2u) << "the absolute move and the scroll say why nothing was sent";

  service.mouseSensitivity.set(1.0);
  // If a NaN had been added to the kept fraction, every later move would be non-finite as well.
  finishTask(service.moveMouse(1, 0));
  ASSERT_TRUE(host.waitForCalls(1));
  EXPECT_EQ(host.calls()[0].arguments.dump(), R"({"dx":1.0,"dy":0.0})") << "the sums were not poisoned";
}

// ---- the host's call: displaysChanged ----

TEST_F(MacOSControlServiceTest, DisplaysChangedRunsTheCallbackWithCopiesAndEveryCallIsAnsweredNull) {
  std::vector<ValueList> seen;
  // Records each list the callback receives.
  service.displaysChangedCallback = [&](const ValueList& displays) { seen.push_back(displays); };

  // Not handled before the init hook has run.
  const auto early = resultOf(host.callLibrary("displaysChanged", Value::array()));
  EXPECT_EQ(early.kind(), MethodResponse::Kind::NotImplemented);

  std::vector<QString> infos;
  // Replaces the fixture's sink to catch the init notice; TearDown still restores the sink saved
  // in SetUp.
  Logger::setSink([&](Logger::Level level, const QString& line) {
    if (level == Logger::Level::Info) infos.push_back(line);
  });
  // Only after onInit does the service answer the host's displaysChanged calls.
  ASSERT_FALSE(finishTask(service.onInit()));
  EXPECT_EQ(infos, std::vector<QString>{"macOS Control Service initialized"});

  const Value list = Value::parse(R"([{"id":"1","w":1512,"primary":true},{"id":"2","w":1920,"primary":false}])");
  // Each answer to the host is a success with a null value, and the callback gets maps equal to
  // the ones sent.
  auto answer = resultOf(host.callLibrary("displaysChanged", list));
  EXPECT_TRUE(answer.isSuccess());
  EXPECT_TRUE(answer.value().is_null());
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].size(), 2u);
  EXPECT_EQ(seen[0][1].dump(), list[1].dump());

  answer = resultOf(host.callLibrary("displaysChanged", nullptr));
  EXPECT_TRUE(answer.isSuccess());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].empty()) << "null counts as an empty list";

  // A bare map, or a list with a non-map element, is not passed on.
  for (const Value& bad : {Value::parse(R"({"id":"1"})"), Value::parse(R"([{"id":"1"}, "2"])")}) {
    resultOf(host.callLibrary("displaysChanged", bad));
    EXPECT_EQ(seen.size(), 2u) << "a malformed list never reaches the callback: " << bad.dump();
  }

  // An unknown method name is also answered with success and null.
  answer = resultOf(host.callLibrary("somethingElse", list));
  EXPECT_TRUE(answer.isSuccess()) << "the library never answers not implemented";
  EXPECT_TRUE(answer.value().is_null());
  EXPECT_EQ(seen.size(), 2u);

  // With no callback set, the call is still answered with success.
  service.displaysChangedCallback = nullptr;
  answer = resultOf(host.callLibrary("displaysChanged", list));
  EXPECT_TRUE(answer.isSuccess());
}

}  // namespace
}  // namespace glidex
