#include "host/window/front_window_mover.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "host/host_console.h"
#include "host/platform/simulated/simulated_desktop.h"

namespace host::testing {
namespace {

using platform::Point;
using platform::Rect;
using platform::ScreenDescription;
using platform::SimulatedDesktop;
using platform::SimulatedWindows;

constexpr qint64 kPid = 700;

class WindowMoverTest : public ::testing::Test {
 protected:
  WindowMoverTest()
      : desktop(std::make_shared<SimulatedDesktop>(dir.filePath("trace.jsonl"))),
        permissions(desktop->permissions(), desktop->workspace()),
        mover(*desktop, permissions) {
    previousSink = console::setSinkForTests([this](const QString& line) { console.push_back(line); });
    desktop->configure({{"runningApplications", {{{"bundleId", "com.editor"}, {"name", "Editor"}, {"pid", kPid}}}},
                        {"applications", {{"frontmost", "com.editor"}}}});
    // The Part's first example: a 1080-point primary and, to its right, a
    // display whose visible frame leaves out a 25-point menu bar.
    ScreenDescription second{2, "Right", Rect{1920, 0, 1920, 1080}, 1.0};
    second.visibleFrame = Rect{1920, 0, 1920, 1055};
    desktop->simulatedDisplays().setScreens({{1, "Primary", Rect{0, 0, 1920, 1080}, 1.0}, second});
  }
  ~WindowMoverTest() override { console::setSinkForTests(previousSink); }

  void placeWindow(bool fullScreen = false, SimulatedWindows::ErrorCode positionError = 0) {
    desktop->simulatedWindows().setWindow(kPid, {Rect{100, 100, 800, 600}, fullScreen, positionError});
  }

  std::vector<std::string> windowEffects() {
    QFile file(dir.filePath("trace.jsonl"));
    std::vector<std::string> effects;
    if (!file.open(QIODevice::ReadOnly)) return effects;
    while (!file.atEnd()) {
      const auto line = nlohmann::json::parse(file.readLine().toStdString());
      const std::string effect = line["effect"];
      if (effect == "windowFullScreenSet") effects.push_back("fullScreen=" + line["fullScreen"].dump());
      if (effect == "windowPositionSet") effects.push_back("position=" + line["x"].dump() + "," + line["y"].dump());
    }
    return effects;
  }

  QTemporaryDir dir;
  std::shared_ptr<SimulatedDesktop> desktop;
  Permissions permissions;
  FrontWindowMover mover;
  std::vector<QString> console;
  console::Sink previousSink;
};

TEST(WindowTargetPoint, SitsTwelvePointsInsideTheVisibleFramesTopLeft) {
  // A second display to the right of a 1080-point primary, menu bar on top, no Dock.
  EXPECT_EQ(FrontWindowMover::targetPoint(Rect{1920, 0, 1920, 1055}, 1080), (Point{1932, 37}));
  // The primary itself, 1117 points high, menu bar and a Dock at the bottom.
  EXPECT_EQ(FrontWindowMover::targetPoint(Rect{0, 70, 1728, 1013}, 1117), (Point{12, 46}));
}

TEST_F(WindowMoverTest, MovesTheFocusedWindowKeepingItsSize) {
  placeWindow();
  mover.moveFrontWindowToDisplay("2");
  const auto window = desktop->simulatedWindows().window(kPid);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->frame, (Rect{1932, 37, 800, 600}));
  EXPECT_TRUE(console.empty());
}

TEST_F(WindowMoverTest, AFullScreenWindowLeavesFullScreenBeforeItIsMoved) {
  placeWindow(true);
  mover.moveFrontWindowToDisplay("1");
  EXPECT_EQ(windowEffects(), (std::vector<std::string>{"fullScreen=false", "position=12.0,12.0"}));
}

TEST_F(WindowMoverTest, ARefusedPositionIsLoggedWithTheErrorCode) {
  placeWindow(true, -25204);
  mover.moveFrontWindowToDisplay("2");
  EXPECT_EQ(windowEffects(), (std::vector<std::string>{"fullScreen=false", "position=1932.0,37.0"}));
  EXPECT_EQ(console, (std::vector<QString>{"⚠️ moveWindowToDisplay: AX set position failed (-25204)"}));
}

TEST_F(WindowMoverTest, UnknownDisplaysAreLoggedAndNothingMoves) {
  placeWindow();
  for (const QString id : {"abc", "screen-1", "3", "02", "1\nforged"}) mover.moveFrontWindowToDisplay(id);
  EXPECT_TRUE(windowEffects().empty());
  EXPECT_EQ(console, (std::vector<QString>{
                         "⚠️ moveWindowToDisplay: unknown display abc",
                         "⚠️ moveWindowToDisplay: unknown display screen-1",
                         "⚠️ moveWindowToDisplay: unknown display 3",
                         "⚠️ moveWindowToDisplay: unknown display 02",
                         "⚠️ moveWindowToDisplay: unknown display 1\\nforged",
                     }));
}

TEST_F(WindowMoverTest, NoTrustOrNoFocusedWindowDoesNothingSilently) {
  desktop->simulatedPermissions().setGrantOnPrompt(false, false);
  desktop->simulatedPermissions().setAccessibilityTrusted(false);
  placeWindow();
  mover.moveFrontWindowToDisplay("2");
  EXPECT_TRUE(windowEffects().empty());

  desktop->simulatedPermissions().setAccessibilityTrusted(true);
  desktop->simulatedWindows().configure(nlohmann::json::object());  // the front application has no window now
  mover.moveFrontWindowToDisplay("2");
  EXPECT_TRUE(windowEffects().empty());
  for (const QString& line : console) EXPECT_FALSE(line.contains("moveWindowToDisplay")) << line.toStdString();
}

}  // namespace
}  // namespace host::testing
