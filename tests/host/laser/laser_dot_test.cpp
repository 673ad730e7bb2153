#include "host/laser/laser_dot.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "tests/host/host_fixture.h"

namespace host::testing {
namespace {

using platform::Point;
using platform::Rect;

// The dot on its own, ticked by hand instead of by its timer.
class LaserDotTest : public ::testing::Test {
 protected:
  LaserDotTest() : desktop(std::make_shared<platform::SimulatedDesktop>()), dot(*desktop, state) {}

  std::vector<platform::SimulatedOverlayWindows::OnScreen> onScreen() {
    return desktop->simulatedOverlayWindows().onScreen();
  }
  // Puts the pointer at a window-system point (bottom-left origin).
  void pointAt(Point windowSystem) {
    const Point now = desktop->cursor().mouseLocation();
    const Point topLeft = desktop->simulatedCursor().position();
    // The two systems differ by a flip of y about the primary screen.
    desktop->simulatedCursor().moveTo({windowSystem.x, topLeft.y + (now.y - windowSystem.y)});
    ASSERT_EQ(desktop->cursor().mouseLocation(), windowSystem);
  }

  std::shared_ptr<platform::SimulatedDesktop> desktop;
  LaserState state;
  LaserDot dot;
};

TEST_F(LaserDotTest, ShowsA26PointRedDiscCentredOnThePointer) {
  pointAt({500, 300});
  dot.showLaserOverlay();
  const auto shown = onScreen();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].frame, (Rect{487, 287, 26, 26}));
  const auto& style = shown[0].style;
  EXPECT_EQ(style.styleMask, 0u);
  EXPECT_FALSE(style.opaque);
  EXPECT_FALSE(style.hasShadow);
  EXPECT_TRUE(style.ignoresMouseEvents);
  EXPECT_DOUBLE_EQ(style.alpha, 0.85);
  EXPECT_TRUE(style.shieldingLevel);
  EXPECT_EQ(style.collectionBehavior, 337u);
  ASSERT_TRUE(style.layer.has_value());
  EXPECT_EQ(style.layer->background, (platform::Color{0.78, 0, 0, 1}));
  EXPECT_DOUBLE_EQ(style.layer->cornerRadius, 13);
  EXPECT_EQ(style.layer->shadowColor, (platform::Color{1, 0, 0, 1}));
  EXPECT_DOUBLE_EQ(style.layer->shadowOpacity, 0.9);
  EXPECT_DOUBLE_EQ(style.layer->shadowRadius, 5);
  EXPECT_EQ(style.layer->shadowOffset, (Point{0, 0}));
}

TEST_F(LaserDotTest, FollowsThePointerOnEachTickWithoutClamping) {
  pointAt({500, 300});
  dot.showLaserOverlay();
  ASSERT_TRUE(state.laserTimer);
  EXPECT_TRUE(state.laserTimer->isActive());
  EXPECT_EQ(state.laserTimer->interval(), 16);

  pointAt({10.5, 20.25});
  dot.followPointer();
  EXPECT_EQ(onScreen().at(0).frame, (Rect{-2.5, 7.25, 26, 26}));

  // At the screen's corner the dot is centred on the pointer and partly off screen.
  pointAt({0, 0});
  dot.followPointer();
  EXPECT_EQ(onScreen().at(0).frame, (Rect{-13, -13, 26, 26}));
}

TEST_F(LaserDotTest, ItsOwnTimerMovesItWithinAFewTicks) {
  dot.showLaserOverlay();
  pointAt({700, 400});
  EXPECT_TRUE(processEventsUntil([&] { return onScreen().at(0).frame == Rect{687, 387, 26, 26}; }, 1000));
}

TEST_F(LaserDotTest, ShowTwiceThenHideOnceLeavesNoDotAndNoTimer) {
  dot.showLaserOverlay();
  dot.showLaserOverlay();
  EXPECT_EQ(desktop->simulatedOverlayWindows().count(), 1u);
  dot.hideLaserOverlay();
  EXPECT_TRUE(onScreen().empty());
  EXPECT_EQ(desktop->simulatedOverlayWindows().count(), 0u);
  EXPECT_FALSE(state.laserTimer);
  EXPECT_FALSE(state.laserWindow);
  dot.hideLaserOverlay();  // hiding without a dot changes nothing
  EXPECT_TRUE(onScreen().empty());
}

TEST(LaserChannel, ShowAndHideAnswerFirstAndActAfterwards) {
  HostFixture host;
  EXPECT_EQ(host.call("showLaser").value(), engine::Value(nullptr));
  EXPECT_TRUE(processEventsUntil([&] { return host.desktop->simulatedOverlayWindows().onScreen().size() == 1; }));
  EXPECT_EQ(host.call("showLaser").value(), engine::Value(nullptr));
  EXPECT_EQ(host.call("hideLaser").value(), engine::Value(nullptr));
  EXPECT_TRUE(processEventsUntil([&] { return host.desktop->simulatedOverlayWindows().onScreen().empty(); }));
  EXPECT_FALSE(host.window->laserState().laserTimer);
}

}  // namespace
}  // namespace host::testing
