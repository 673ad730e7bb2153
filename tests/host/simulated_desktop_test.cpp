/*
 * Tests SimulatedDesktop. It builds the desktop from a JSON file named by kConfigVariable and
 * falls back to a default desktop when that file is bad. It records posted input events and
 * delivers them only when accessibility is trusted. It writes one JSON line per effect to a trace
 * file. The trace test drives it through MainHostWindow's control channel, as the host would.
 */
#include "host/platform/simulated/simulated_desktop.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "host/host_console.h"
#include "tests/host/host_fixture.h"

namespace host::testing {
namespace {

using platform::EventType;
using platform::InputEvent;
using platform::SimulatedDesktop;
using platform::SimulatedInputEvents;

std::vector<nlohmann::json> readTrace(const QString& path) {
  QFile file(path);
  std::vector<nlohmann::json> lines;
  if (!file.open(QIODevice::ReadOnly)) return lines;
  while (!file.atEnd()) lines.push_back(nlohmann::json::parse(file.readLine().toStdString()));
  return lines;
}

TEST(SimulatedDesktopTest, ConfigurationFileDescribesTheDesktop) {
  QTemporaryDir dir;
  const QString configPath = dir.filePath("desktop.json");
  QFile config(configPath);
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  // The second display has no id and no scale, so it gets no displayNumber and a scale of 1.0.
  // "keyWindowScreen": 1 makes it the main screen, and "HOME": null removes that variable.
  config.write(R"({
    "displays": [{"id": 7, "name": "Studio", "frame": {"x": 0, "y": 0, "w": 2560, "h": 1440}, "scale": 2},
                 {"name": "Projector", "frame": {"x": 2560, "y": 0, "w": 1280, "h": 720}}],
    "keyWindowScreen": 1,
    "cursor": {"x": 10, "y": 20, "hidden": true},
    "permissions": {"accessibility": false, "screenRecording": false},
    "pasteboard": {"text": "hello"},
    "environment": {"APP_SANDBOX_CONTAINER_ID": "box", "HOME": null}
  })");
  config.close();
  ScopedEnv configEnv(SimulatedDesktop::kConfigVariable, configPath.toUtf8());

  const auto desktop = SimulatedDesktop::fromEnvironment();
  const auto screens = desktop->displays().screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].displayNumber, 7u);
  EXPECT_FALSE(screens[1].displayNumber.has_value());
  EXPECT_EQ(screens[1].backingScaleFactor, 1.0);
  EXPECT_EQ(desktop->displays().mainScreenIndex(), 1u);
  EXPECT_EQ(desktop->simulatedCursor().position(), (platform::Point{10, 20}));
  EXPECT_TRUE(desktop->simulatedCursor().isHidden());
  EXPECT_FALSE(desktop->simulatedPermissions().accessibilityTrusted());
  EXPECT_EQ(desktop->pasteboard().plainText(), QStringLiteral("hello"));
  const auto env = desktop->environment().variables();
  EXPECT_EQ(env.at("APP_SANDBOX_CONTAINER_ID"), "box");
  EXPECT_EQ(env.count("HOME"), 0u);
}

TEST(SimulatedDesktopTest, UnusableConfigurationFallsBackToTheDefaultDesktop) {
  QTemporaryDir dir;
  QStringList lines;
  const auto previous = console::setSinkForTests([&](const QString& line) { lines.push_back(line); });
  // Three bad configs: one that does not parse, a display with a negative id and an empty frame,
  // and "displays" given as an object. Each falls back to one 1440-wide screen and logs one line.
  for (const QByteArray& text : {QByteArray("{not json"), QByteArray(R"({"displays": [{"id": -1, "frame": {}}]})"),
                                 QByteArray(R"({"displays": {"id": 1}})")}) {
    QFile config(dir.filePath("bad.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(text);
    config.close();
    ScopedEnv configEnv(SimulatedDesktop::kConfigVariable, config.fileName().toUtf8());
    const auto desktop = SimulatedDesktop::fromEnvironment();
    ASSERT_EQ(desktop->displays().screens().size(), 1u) << text.toStdString();
    EXPECT_EQ(desktop->displays().screens()[0].frame.width, 1440) << text.toStdString();
  }
  // The previous sink is restored before the asserts, so a failure does not leave the sink writing
  // into the local list.
  console::setSinkForTests(previous);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith("❌ Simulated desktop: cannot use"));
}

TEST(SimulatedDesktopTest, EventsWithoutTrustAreRecordedUndeliveredAndDeliveredMouseEventsMoveTheCursor) {
  SimulatedDesktop desktop;
  auto& events = desktop.simulatedInputEvents();
  InputEvent move;
  move.type = EventType::MouseMoved;
  move.location = {100, 200};

  desktop.simulatedPermissions().setAccessibilityTrusted(false);
  desktop.inputEvents().post(move);
  // While untrusted, the event is recorded but the cursor stays where the default desktop puts it.
  EXPECT_EQ(desktop.simulatedCursor().position(), (platform::Point{720, 450}));

  desktop.simulatedPermissions().setAccessibilityTrusted(true);
  desktop.inputEvents().post(move);
  EXPECT_EQ(desktop.simulatedCursor().position(), (platform::Point{100, 200}));
  InputEvent scroll;
  scroll.type = EventType::ScrollWheel;
  desktop.inputEvents().post(scroll);  // not a pointer position
  EXPECT_EQ(desktop.simulatedCursor().position(), (platform::Point{100, 200}));

  const auto posted = events.posted();
  // All three events are recorded, delivered or not.
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_FALSE(posted[0].delivered);
  EXPECT_TRUE(posted[1].delivered);
}

// A phone posts events all day: only the most recent stay in memory.
TEST(SimulatedDesktopTest, KeepsOnlyTheMostRecentPostedEvents) {
  SimulatedDesktop desktop;
  auto& events = desktop.simulatedInputEvents();
  InputEvent move;
  move.type = EventType::MouseMoved;
  // Ten events past the limit drop the oldest ten (x 0 to 9), so the first kept event has x 10.
  const std::size_t total = SimulatedInputEvents::kRecentEvents + 10;
  for (std::size_t i = 0; i < total; ++i) {
    move.location = {static_cast<double>(i), 0};
    desktop.inputEvents().post(move);
  }
  const auto posted = events.posted();
  ASSERT_EQ(posted.size(), SimulatedInputEvents::kRecentEvents);
  EXPECT_EQ(posted.front().event.location.x, 10.0);
  EXPECT_EQ(posted.back().event.location.x, static_cast<double>(total - 1));
}

TEST(SimulatedDesktopTest, TraceHasOneJsonLinePerEffectAndNoPasteboardContents) {
  QTemporaryDir dir;
  const QString tracePath = dir.filePath("trace.jsonl");
  HostFixture host;
  // A desktop of its own with a trace, driven through the channel.
  host.desktop = std::make_shared<SimulatedDesktop>(tracePath);
  host.window = std::make_unique<MainHostWindow>(host.desktop);
  engine::BinaryMessenger library;
  engine::BinaryMessenger hostSide;
  engine::BinaryMessenger::pair(library, hostSide);
  // Connects the window to the host end of the messenger pair. The control channel below talks
  // from the library end.
  host.window->awakeFromNib(hostSide, XdgAutostartEntry("VantorHost", "/x"));
  engine::MethodChannel control(library, QString::fromUtf8(MainHostWindow::kControlChannel));

  host.call(control, "setClipboard", {{"text", "top secret"}});
  host.call(control, "hideCursor");
  host.call(control, "debugWarp", {{"x", 1.0}, {"y", 2.0}});
  host.desktop->simulatedPermissions().setAccessibilityTrusted(false);
  host.call(control, "requestAccessibilityPermission");
  host.call(control, "openAccessibilitySettings");
  InputEvent click;
  click.type = EventType::LeftMouseDown;
  click.location = {3, 4};
  click.clickState = 2;
  host.desktop->inputEvents().post(click);

  const auto trace = readTrace(tracePath);
  std::vector<std::string> effects;
  for (const auto& line : trace) effects.push_back(line["effect"]);
  // setClipboard gives two effects, cleared then written. The trace names the effects but not the
  // text.
  EXPECT_EQ(effects, (std::vector<std::string>{"pasteboardCleared", "pasteboardWritten", "cursorHidden", "cursorWarped",
                                               "permissionPrompt", "urlOpened", "eventPosted"}));
  EXPECT_EQ(trace[3]["x"], 1.0);
  EXPECT_EQ(trace[4]["permission"], "accessibility");
  // The click is recorded undelivered because trust was removed before it was posted, and
  // clickState 2 is carried over from the event.
  EXPECT_EQ(trace[6]["delivered"], false);
  EXPECT_EQ(trace[6]["type"], 1);
  EXPECT_EQ(trace[6]["clickState"], 2);

  QFile file(tracePath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The clipboard text must not appear anywhere in the trace file.
  EXPECT_FALSE(file.readAll().contains("top secret"));
}

}  // namespace
}  // namespace host::testing
