/*
 * Tests ControlChannelHandler against its full method table. contractRows lists each method in
 * table order with its argument cases, the expected answer while the host window exists, the calls
 * expected to reach the fake areas, and the answer after the window is destroyed. The fixtures run
 * every row in each of those states and with all areas removed. Further tests cover exact name
 * matching, when replies arrive, laser work queued after the answer, the held mouse button, the
 * sandbox variable, clipboard and cursor rows, and getNowPlaying and mediaSeek running on pool
 * threads.
 */
#include "host/control_channel_handler.h"

#include <gtest/gtest.h>

#include "tests/host/default_desktop.h"

#include <cmath>

#include "tests/host/fake_areas.h"
#include "tests/host/host_fixture.h"

namespace host::testing {
namespace {

using engine::MethodResponse;
using engine::Value;
using Kind = MethodResponse::Kind;

// Expected outcome of one call; expectAnswer compares only the fields that matter for its kind.
struct Answer {
  Kind kind = Kind::Success;
  Value value;
  std::string message;  // of an INVALID_ARGS error

  static Answer of(Value v) { return {Kind::Success, std::move(v), {}}; }
  static Answer invalid(std::string message) { return {Kind::Error, nullptr, std::move(message)}; }
  static Answer notImplemented() { return {Kind::NotImplemented, nullptr, {}}; }
};

// The kind is asserted first, so a wrong kind stops the check before a value or error of the other
// kind is read. A not-implemented answer is checked by kind alone, and an error must carry code
// INVALID_ARGS, the exact message and null details.
void expectAnswer(const MethodResponse& response, const Answer& expected, const std::string& context) {
  ASSERT_EQ(response.kind(), expected.kind) << context << ": " << response.describe();
  if (expected.kind == Kind::Success) {
    EXPECT_EQ(response.value(), expected.value) << context;
  }
  if (expected.kind == Kind::Error) {
    EXPECT_EQ(response.error().code, "INVALID_ARGS") << context;
    EXPECT_EQ(response.error().message, expected.message) << context;
    EXPECT_TRUE(response.error().details.is_null()) << context;
  }
}

struct Row {
  std::string method;
  Value arguments;
  Answer answer;                   // window there, every area built
  std::vector<std::string> calls;  // what reached the areas
  Answer gone;                     // window destroyed
};

// Every method of the contract in its order, with the argument cases that matter.
std::vector<Row> contractRows() {
  const Answer null = Answer::of(nullptr);
  // Answer expected from every captureScreen row while the window exists.
  const Value unchanged = {{"unchanged", true}, {"w", 2}, {"h", 1}};
  // Integers pass where reals are read, but NaN, infinity, strings and a non-map are refused. A
  // display given as a number becomes none or is refused, and wrong-typed captureScreen options
  // fall back one by one to none, 1280, 60 and false. A non-string bundleId gives an empty icon
  // without reaching the area, and scroll needs integer amount and direction before anything is
  // posted. A missing seek position becomes 0, and with the window gone getVolumeLevel answers 50
  // and both accessibility rows answer false.
  return {
      {"getRunningApps",
       nullptr,
       Answer::of(Value::array({{{"bundleId", "com.example.a"}, {"name", "A"}, {"isRunning", true}}})),
       {"listApps()"},
       null},
      {"getAppIcon", {{"bundleId", "com.x"}}, Answer::of("iVBORw0KGgo="), {"appIconPngBase64(com.x)"}, Answer::of("")},
      {"getAppIcon", {{"bundleId", nullptr}}, Answer::of(""), {}, Answer::of("")},
      {"getAppIcon", {{"bundleId", 5}}, Answer::of(""), {}, Answer::of("")},
      {"launchApp", {{"bundleId", "com.x"}}, null, {"launchAppByBundleId(com.x)"}, null},
      {"launchApp", Value::object(), Answer::invalid("bundleId required"), {}, Answer::invalid("bundleId required")},
      {"moveMouse", {{"dx", 1.5}, {"dy", -2.0}}, null, {"moveMouseBy(1.5,-2)"}, null},
      {"moveMouse", {{"dx", 3}, {"dy", -4}}, null, {"moveMouseBy(3,-4)"}, null},
      {"moveMouse", {{"dx", 1.0}}, Answer::invalid("Invalid arguments"), {}, Answer::invalid("Invalid arguments")},
      {"moveMouse",
       {{"dx", "1"}, {"dy", 1.0}},
       Answer::invalid("Invalid arguments"),
       {},
       Answer::invalid("Invalid arguments")},
      {"moveMouse",
       {{"dx", std::nan("")}, {"dy", 1.0}},
       Answer::invalid("Invalid arguments"),
       {},
       Answer::invalid("Invalid arguments")},
      {"moveMouse",
       {{"dx", HUGE_VAL}, {"dy", 1.0}},
       Answer::invalid("Invalid arguments"),
       {},
       Answer::invalid("Invalid arguments")},
      {"moveMouse", "dx=1", Answer::invalid("Invalid arguments"), {}, Answer::invalid("Invalid arguments")},
      {"getDisplays", nullptr, Answer::of(defaultDisplayList()), {}, Answer::of(Value::array())},
      {"supportsWindowMove", nullptr, Answer::of(true), {}, Answer::of(true)},
      {"moveMouseAbs", {{"x", 0.5}, {"y", 1.0}, {"display", "1"}}, null, {"moveMouseTo(0.5,1,1)"}, null},
      {"moveMouseAbs", {{"x", 0.5}, {"y", 1.0}, {"display", 7}}, null, {"moveMouseTo(0.5,1,none)"}, null},
      {"moveMouseAbs", {{"x", 0.5}}, Answer::invalid("x and y required"), {}, Answer::invalid("x and y required")},
      {"moveWindowToDisplay", {{"display", "2"}}, null, {"moveFrontWindowToDisplay(2)"}, null},
      {"moveWindowToDisplay",
       {{"display", 2}},
       Answer::invalid("display required"),
       {},
       Answer::invalid("display required")},
      {"screenCaptureSupported", nullptr, Answer::of(true), {}, Answer::of(true)},
      {"screenPermissionGranted", nullptr, Answer::of(true), {}, Answer::of(true)},
      {"requestScreenPermission", nullptr, Answer::of(true), {}, Answer::of(true)},
      {"openScreenRecordingSettings", nullptr, null, {}, null},
      {"captureScreen", nullptr, Answer::of(unchanged), {"captureDisplayFrame(none,1280,60,false)"}, null},
      {"captureScreen",
       {{"display", "1"}, {"maxWidth", 640}, {"quality", 80}, {"force", true}},
       Answer::of(unchanged),
       {"captureDisplayFrame(1,640,80,true)"},
       null},
      {"captureScreen",
       {{"display", 1}, {"maxWidth", 640.0}, {"quality", "80"}, {"force", 1}},
       Answer::of(unchanged),
       {"captureDisplayFrame(none,1280,60,false)"},
       null},
      {"resetScreenCapture", nullptr, null, {"resetFrameCache()"}, null},
      {"screenCursor", nullptr, Answer::of({{"x", 0.5}, {"y", 0.5}, {"onDisplay", true}}), {}, null},
      {"screenCursor", {{"display", "9"}}, Answer::of({{"onDisplay", false}}), {}, null},
      {"hideCursor", nullptr, null, {}, null},
      {"showCursor", nullptr, null, {}, null},
      {"isAccessibilityTrusted", nullptr, Answer::of(true), {}, Answer::of(false)},
      {"requestAccessibilityPermission", nullptr, Answer::of(true), {}, Answer::of(false)},
      {"openAccessibilitySettings", nullptr, null, {}, null},
      {"debugWarp", {{"x", 10.0}, {"y", 20.0}}, null, {}, null},
      {"click", {{"button", "right"}}, null, {"clickButton(right)"}, null},
      {"click", Value::object(), null, {}, null},
      {"doubleClick", nullptr, null, {"doubleClickAtCursor()"}, null},
      {"mouseDown", Value::object(), null, {"pressMouseButton(left)"}, null},
      {"mouseDown", {{"button", "right"}}, null, {"pressMouseButton(right)"}, null},
      {"mouseUp", {{"button", "center"}}, null, {"releaseMouseButton(center)"}, null},
      {"scroll", {{"amount", 3}, {"direction", -1}}, null, {"postVerticalScroll(3,-1)"}, null},
      {"scroll", {{"amount", 3}}, null, {}, null},
      {"scroll", {{"amount", 3.0}, {"direction", 1}}, null, {}, null},
      {"scrollHorizontal", {{"amount", 2}, {"direction", 1}}, null, {"postHorizontalScroll(2,1)"}, null},
      {"keyPress", {{"key", "a"}}, null, {"tapKey(a)"}, null},
      {"keyPress", Value::object(), null, {}, null},
      {"keyDown", {{"key", "cmd"}}, null, {"pressKey(cmd)"}, null},
      {"keyUp", {{"key", "cmd"}}, null, {"releaseKey(cmd)"}, null},
      {"typeText", {{"text", "héllo"}}, null, {"typeUnicodeText(héllo)"}, null},
      {"typeText", {{"text", 1}}, null, {}, null},
      {"showLaser", nullptr, null, {"showLaserOverlay()"}, null},
      {"hideLaser", nullptr, null, {"hideLaserOverlay()"}, null},
      {"getVolumeLevel", nullptr, Answer::of(37), {"readOutputVolume()"}, Answer::of(50)},
      {"supportsNowPlaying", nullptr, Answer::of(true), {}, Answer::of(true)},
      {"getNowPlaying",
       {{"includeArt", true}},
       Answer::of({{"title", "Song"}, {"playing", true}}),
       {"findNowPlaying(true)"},
       null},
      {"getNowPlaying", nullptr, Answer::of({{"title", "Song"}, {"playing", true}}), {"findNowPlaying(false)"}, null},
      {"mediaSeek", {{"position", 12.5}}, null, {"seekActivePlayer(12.5)"}, null},
      {"mediaSeek", Value::object(), null, {"seekActivePlayer(0)"}, null},
      {"mediaPlayPause", nullptr, null, {"togglePlayback()"}, null},
      {"mediaNext", nullptr, null, {"skipToNextTrack()"}, null},
      {"mediaPrevious", nullptr, null, {"skipToPreviousTrack()"}, null},
      {"volumeUp", nullptr, null, {"volumeUp()"}, null},
      {"volumeDown", nullptr, null, {"volumeDown()"}, null},
      {"volumeMute", nullptr, null, {"volumeMute()"}, null},
      {"lockScreen", nullptr, null, {"lockScreen()"}, null},
      {"sleepSystem", nullptr, null, {"sleepSystem()"}, null},
      {"shutdownSystem", nullptr, null, {"shutdownSystem()"}, null},
      {"restartSystem", nullptr, null, {"restartSystem()"}, null},
      {"getClipboard", nullptr, Answer::of(""), {}, Answer::of("")},
      {"setClipboard", {{"text", "x"}}, Answer::of(true), {}, Answer::of(true)},
      {"setClipboard", Value::object(), Answer::of(false), {}, Answer::of(false)},
  };
}

// Context for failure messages: the method name with its arguments as JSON.
std::string describe(const Row& row) { return row.method + " " + row.arguments.dump(); }

class ControlChannelHandlerTest : public ::testing::Test {
 protected:
  // The sandbox variable is removed so that supportsWindowMove and supportsNowPlaying answer true,
  // as the rows expect.
  ControlChannelHandlerTest() { host.desktop->simulatedEnvironment().unset("APP_SANDBOX_CONTAINER_ID"); }

  HostFixture host;
  CallLog log;
};

TEST_F(ControlChannelHandlerTest, TableCoversEveryMethodOfTheContractInOrder) {
  std::vector<std::string> names;
  for (const auto& m : ControlChannelHandler::methodTable()) names.emplace_back(m.name);
  std::vector<std::string> tested;
  for (const auto& row : contractRows()) {
    if (tested.empty() || tested.back() != row.method) tested.push_back(row.method);
  }
  EXPECT_EQ(names.size(), 49u);
  EXPECT_EQ(tested, names);
}

TEST_F(ControlChannelHandlerTest, EveryRowWithTheWindowThere) {
  installFakeAreas(host.window->areas(), log);
  for (const Row& row : contractRows()) {
    log.clear();
    // The cursor is put back at (720, 450) before each row, the point the screenCursor row reports
    // as 0.5, 0.5, so earlier rows cannot move it.
    host.desktop->simulatedCursor().moveTo({720, 450});
    expectAnswer(host.call(row.method, row.arguments), row.answer, describe(row));
    drainEvents();  // queued laser work
    EXPECT_EQ(log.lines(), row.calls) << describe(row);
  }
}

TEST_F(ControlChannelHandlerTest, EveryRowWithTheWindowGone) {
  installFakeAreas(host.window->areas(), log);
  // The fakes stay installed while the window is reset, so any call reaching them would show in
  // the log checked after all rows.
  host.window.reset();
  for (const Row& row : contractRows()) {
    expectAnswer(host.call(row.method, row.arguments), row.gone, describe(row));
  }
  drainEvents();
  EXPECT_TRUE(log.lines().empty());
  // Opening the screen recording settings still works with the window gone, while opening the
  // accessibility settings does not.
  EXPECT_TRUE(
      host.desktop->simulatedWorkspace().openedUrls().contains(QString::fromUtf8(Permissions::kScreenRecordingPane)));
  EXPECT_FALSE(
      host.desktop->simulatedWorkspace().openedUrls().contains(QString::fromUtf8(Permissions::kAccessibilityPane)));
}

TEST_F(ControlChannelHandlerTest, AreasNotInstalledAnswerNotImplementedAfterTheArgumentChecks) {
  host.window->areas().pointer.reset();
  host.window->areas().keyboard.reset();
  host.window->areas().capture.reset();
  host.window->areas().windowMover.reset();
  host.window->areas().applications.reset();
  host.window->areas().nowPlaying.reset();
  host.window->areas().laser.reset();
  host.window->areas().system.reset();
  host.window->areas().media.reset();
  for (const Row& row : contractRows()) {
    // A row that reaches no area keeps its normal answer, so argument errors still come before the
    // missing area; a row that would reach one answers not implemented.
    const Answer expected = row.calls.empty() ? row.answer : Answer::notImplemented();
    expectAnswer(host.call(row.method, row.arguments), expected, describe(row));
  }
}

TEST_F(ControlChannelHandlerTest, NamesOutsideTheTableAreNotImplemented) {
  // Matching is exact, so a change of case, a trailing space, an empty name and names not in the
  // table all miss.
  for (const char* name : {"GetDisplays", "getdisplays", "getDisplays ", "", "displaysChanged", "autostartIsEnabled"}) {
    expectAnswer(host.call(name), Answer::notImplemented(), name);
  }
}

TEST_F(ControlChannelHandlerTest, EveryRowButTheBackgroundOnesAnswersBeforeReturning) {
  installFakeAreas(host.window->areas(), log);
  // A handler is built here to see the raw reply; only getNowPlaying and mediaSeek may reply after
  // handleControlCall returns.
  ControlChannelHandler handler(host.window.get(), host.desktop, &host.hostSide);
  for (const Row& row : contractRows()) {
    // Background rows answer after this iteration: the flag must outlive it.
    auto answered = std::make_shared<bool>(false);
    handler.handleControlCall({row.method, row.arguments},
                              engine::MethodResult(engine::BinaryReply([answered](QByteArray) { *answered = true; })));
    const bool background = row.method == "getNowPlaying" || row.method == "mediaSeek";
    if (!background) {
      EXPECT_TRUE(*answered) << describe(row);
    }
  }
  // A predicate that never holds makes this pump events until the limit of 50, so the background
  // replies arrive before the handler goes out of scope.
  processEventsUntil([] { return false; }, 50);
}

TEST_F(ControlChannelHandlerTest, LaserWorkRunsAfterTheAnswer) {
  installFakeAreas(host.window->areas(), log);
  ControlChannelHandler handler(host.window.get(), host.desktop, &host.hostSide);
  std::vector<std::string> atAnswer{"unset"};
  handler.handleControlCall({"showLaser", nullptr},
                            engine::MethodResult(engine::BinaryReply([&](QByteArray) { atAnswer = log.lines(); })));
  // The reply fires while the log is still empty, so the overlay call is queued behind it and
  // appears only after events are drained.
  EXPECT_TRUE(atAnswer.empty());
  drainEvents();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"showLaserOverlay()"});

  // Queued work for a window that is destroyed before it runs does nothing.
  log.clear();
  handler.handleControlCall({"hideLaser", nullptr}, engine::MethodResult(engine::BinaryReply([](QByteArray) {})));
  host.window.reset();
  drainEvents();
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ControlChannelHandlerTest, MouseDownAndUpKeepTheHeldButton) {
  installFakeAreas(host.window->areas(), log);
  auto& held = host.window->pointerState().heldMouseButton;
  host.call("mouseDown", {{"button", "right"}});
  EXPECT_EQ(held, QStringLiteral("right"));
  // An empty object presses left, which replaces the held right button.
  host.call("mouseDown", Value::object());
  EXPECT_EQ(held, QStringLiteral("left"));
  host.call("mouseUp", {{"button", "center"}});  // any button clears it
  EXPECT_FALSE(held.has_value());
}

TEST_F(ControlChannelHandlerTest, SandboxVariableTurnsOffWindowMoveAndNowPlaying) {
  // Any value, even an empty one, counts as sandboxed; only removing the variable turns window
  // move back on.
  for (const char* value : {"", "container-1"}) {
    host.desktop->simulatedEnvironment().set("APP_SANDBOX_CONTAINER_ID", QString::fromUtf8(value));
    expectAnswer(host.call("supportsWindowMove"), Answer::of(false), value);
    expectAnswer(host.call("supportsNowPlaying"), Answer::of(false), value);
  }
  host.desktop->simulatedEnvironment().unset("APP_SANDBOX_CONTAINER_ID");
  expectAnswer(host.call("supportsWindowMove"), Answer::of(true), "unset");
}

TEST_F(ControlChannelHandlerTest, WindowMoveIsNotOfferedWhileTheMoverCannotMove) {
  // A mover that reports it cannot move makes supportsWindowMove answer false even outside a
  // sandbox.
  struct StuckMover final : WindowMover {
    void moveFrontWindowToDisplay(const QString&) override {}
    bool canMoveWindows() const override { return false; }
  };
  host.window->areas().windowMover = std::make_unique<StuckMover>();
  expectAnswer(host.call("supportsWindowMove"), Answer::of(false), "no window manager");
}

TEST_F(ControlChannelHandlerTest, ClipboardRows) {
  auto& pasteboard = host.desktop->simulatedPasteboard();
  expectAnswer(host.call("setClipboard", {{"text", "secret"}}), Answer::of(true), "set");
  expectAnswer(host.call("getClipboard"), Answer::of("secret"), "get");

  // A non-text value answers false and leaves the earlier text in place, while an empty string
  // counts as text and is set.
  expectAnswer(host.call("setClipboard", {{"text", 3}}), Answer::of(false), "non-text");
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("secret"));

  expectAnswer(host.call("setClipboard", {{"text", ""}}), Answer::of(true), "empty");
  EXPECT_EQ(pasteboard.plainText(), QString(""));

  pasteboard.setImageOnly();
  expectAnswer(host.call("getClipboard"), Answer::of(""), "image only");
}

TEST_F(ControlChannelHandlerTest, CursorRowsActOnTheSimulatedCursor) {
  auto& cursor = host.desktop->simulatedCursor();
  host.window.reset();  // hide and show work without the window
  host.call("hideCursor");
  EXPECT_TRUE(cursor.isHidden());
  host.call("showCursor");
  EXPECT_FALSE(cursor.isHidden());
}

TEST_F(ControlChannelHandlerTest, DebugWarpGoesExactlyThereOrToTheMainScreenCentre) {
  auto& cursor = host.desktop->simulatedCursor();
  host.desktop->simulatedPermissions().setAccessibilityTrusted(false);  // no guard on warps
  host.call("debugWarp", {{"x", -5000.5}, {"y", 20.25}});
  EXPECT_EQ(cursor.position(), (platform::Point{-5000.5, 20.25}));
  // Without y the warp ignores x and goes to the main screen centre, (720, 450) here.
  host.call("debugWarp", {{"x", 10.0}});
  EXPECT_EQ(cursor.position(), (platform::Point{720, 450}));
  host.call("debugWarp", "not a map");
  EXPECT_EQ(cursor.position(), (platform::Point{720, 450}));
  // Warps move the simulated cursor directly, without posting input events.
  EXPECT_TRUE(host.desktop->simulatedInputEvents().posted().empty());
}

TEST_F(ControlChannelHandlerTest, BackgroundRowsRunOnPoolThreadsAndAnswerInCompletionOrder) {
  installFakeAreas(host.window->areas(), log);
  auto* nowPlaying = static_cast<FakeNowPlaying*>(host.window->areas().nowPlaying.get());

  // The first query blocks; a second one overtakes it.
  nowPlaying->blockNext = 1;
  std::vector<int> order;
  host.control.invokeMethod("getNowPlaying", nullptr, [&](MethodResponse) { order.push_back(1); });
  // The log line shows that the first query has entered the blocked work before the second is
  // sent.
  ASSERT_TRUE(processEventsUntil([&] { return log.lines().size() == 1; }));
  host.control.invokeMethod("mediaSeek", {{"position", 3.0}}, [&](MethodResponse) { order.push_back(2); });
  ASSERT_TRUE(processEventsUntil([&] { return order.size() == 1; }));
  nowPlaying->gate.release();
  ASSERT_TRUE(processEventsUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  // The fake records the thread its work ran on, which must differ from the test's thread.
  EXPECT_NE(nowPlaying->workerThread.load(), QThread::currentThread());
}

TEST_F(ControlChannelHandlerTest, WaitingQueriesDoNotHoldBackLaterOnes) {
  installFakeAreas(host.window->areas(), log);
  auto* nowPlaying = static_cast<FakeNowPlaying*>(host.window->areas().nowPlaying.get());

  // More queries waiting at once than a 2-core machine has cores.
  constexpr int kWaiting = 4;
  // Four queries wait on the gate at once; the fifth answering while they wait shows that blocked
  // queries do not use up the threads it needs.
  nowPlaying->blockNext = kWaiting;
  int answered = 0;
  for (int i = 0; i < kWaiting + 1; ++i) {
    host.control.invokeMethod("getNowPlaying", nullptr, [&](MethodResponse) { ++answered; });
  }
  EXPECT_TRUE(processEventsUntil([&] { return answered == 1; }));
  // All five queries reached the area, four of them still blocked.
  EXPECT_EQ(log.lines().size(), static_cast<std::size_t>(kWaiting + 1));
  nowPlaying->gate.release(kWaiting);
  EXPECT_TRUE(processEventsUntil([&] { return answered == kWaiting + 1; }));
}

TEST_F(ControlChannelHandlerTest, BackgroundWorkThatFindsTheWindowGoneAnswersNull) {
  installFakeAreas(host.window->areas(), log);
  auto* nowPlaying = static_cast<FakeNowPlaying*>(host.window->areas().nowPlaying.get());
  // A weak reference watches the area's lifetime without keeping it alive.
  std::weak_ptr<NowPlaying> area = host.window->areas().nowPlaying;
  nowPlaying->blockNext = 1;
  const auto destroyedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
  // The fake stores the thread of its own destruction here.
  nowPlaying->destroyedOn = destroyedOn;

  // Two queries: the first is inside the work when the window goes, the second
  // has not started it yet and must see the window gone.
  std::optional<MethodResponse> first;
  host.control.invokeMethod("getNowPlaying", nullptr, [&](MethodResponse r) { first = std::move(r); });
  ASSERT_TRUE(processEventsUntil([&] { return log.lines().size() == 1; }));
  // The window goes while the first query is inside the blocked work; releasing the gate lets it
  // finish with its full answer.
  host.window.reset();
  nowPlaying->gate.release();
  ASSERT_TRUE(processEventsUntil([&] { return first.has_value(); }));
  expectAnswer(*first, Answer::of({{"title", "Song"}, {"playing", true}}), "started before");
  expectAnswer(host.call("getNowPlaying"), Answer::of(nullptr), "after");
  EXPECT_TRUE(area.expired());
  // The worker held the last reference: the area still ends on the host's thread.
  EXPECT_EQ(destroyedOn->load(), QThread::currentThread());
}

}  // namespace
}  // namespace host::testing
