#include "host/displays.h"

#include <gtest/gtest.h>

#include "host/platform/simulated/simulated_desktop.h"
#include "tests/host/default_desktop.h"

namespace host::platform {
inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace host::platform

namespace host::testing {
namespace {

using platform::Point;
using platform::Rect;
using platform::ScreenDescription;

class DisplaysTest : public ::testing::Test {
 protected:
  void setScreens(std::vector<ScreenDescription> screens) {
    desktop.simulatedDisplays().setScreens(std::move(screens));
  }
  Displays displays() { return Displays(desktop.displays(), desktop.cursor()); }

  platform::SimulatedDesktop desktop;
};

// Window-system frames (bottom-left origin): a 1440 x 900 primary, a 1920 x 1080
// screen to its right whose bottom is 180 points lower, and a 1280 x 800 screen
// standing above the primary.
ScreenDescription primary() { return {1, "Built-in", Rect{0, 0, 1440, 900}, 2.0}; }
ScreenDescription right() { return {2, "Right", Rect{1440, -180, 1920, 1080}, 1.0}; }
ScreenDescription above() { return {3, "Above", Rect{0, 900, 1280, 800}, 1.5}; }

TEST_F(DisplaysTest, DefaultDesktopDescribesOneRetinaDisplay) {
  EXPECT_EQ(displays().listDisplays(), defaultDisplayList());
}

TEST_F(DisplaysTest, FramesAreFlippedWithThePrimaryHeight) {
  setScreens({primary(), right(), above()});
  const auto list = displays().listDisplays();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1]["x"], 1440);
  EXPECT_EQ(list[1]["y"], 0);  // 900 - (-180) - 1080
  EXPECT_EQ(list[1]["primary"], false);
  EXPECT_EQ(list[2]["y"], -800);  // above the primary: negative
  EXPECT_EQ(list[2]["pxW"], 1920);
  EXPECT_EQ(list[2]["pxH"], 1200);

  // Fractional geometry is truncated toward zero; pixels multiply before truncating.
  setScreens({{1, "P", Rect{0, 0, 1000.7, 600.9}, 1.5}, {std::nullopt, "Odd", Rect{-300.6, 0, 300.6, 600}, 1.0}});
  const auto odd = displays().listDisplays();
  EXPECT_EQ(odd[0]["w"], 1000);
  EXPECT_EQ(odd[0]["pxW"], 1501);  // 1000.7 * 1.5 = 1501.05
  EXPECT_EQ(odd[0]["pxH"], 901);   // 600.9 * 1.5 = 901.35
  EXPECT_EQ(odd[1]["id"], "screen-1");
  EXPECT_EQ(odd[1]["x"], -300);
  EXPECT_EQ(odd[1]["y"], 0);
}

TEST_F(DisplaysTest, GeometryThatIsNotFiniteDoesNotStopTheHost) {
  setScreens({{1, "Broken", Rect{std::nan(""), 0, 1e300, 900}, 1e300}});
  const auto info = displays().listDisplays()[0];
  EXPECT_EQ(info["x"], 0);
  EXPECT_EQ(info["w"], std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(info["scale"].is_number_float());
}

TEST_F(DisplaysTest, ClampToScreensPullsOntoTheNearestScreen) {
  struct Case {
    std::vector<ScreenDescription> screens;
    Point in;
    Point out;
  };
  const std::vector<Case> cases = {
      {{primary()}, {100, 100}, {100, 100}},  // on a screen: unchanged
      {{primary()}, {1440, 10}, {1439, 10}},  // the right edge is outside
      {{primary()}, {-50, 2000}, {0, 899}},   // a corner
      {{primary(), right()}, {1500, 1079}, {1500, 1079}},
      {{primary(), right()}, {1000, 950}, {1000, 899}},    // below the primary, nearer it than the right screen
      {{primary(), right()}, {1430, 1060}, {1440, 1060}},  // 10 points from the right screen, 161 from the primary
      {{primary(), right(), above()}, {1300, -400}, {1279, -400}},  // beside the screen above
      {{primary(), right(), above()}, {5000, -5000}, {3359, 0}},
  };
  for (const auto& c : cases) {
    setScreens(c.screens);
    const Point p = displays().clampToScreens(c.in);
    EXPECT_EQ(p, c.out) << c.in.x << "," << c.in.y << " on " << c.screens.size() << " screens";
  }
}

TEST_F(DisplaysTest, EquallyNearScreensPreferTheEarlierOne) {
  // Two screens side by side; a point half a point left of their shared edge,
  // below both, is equally far from each: the first in the list wins.
  setScreens({{1, "A", Rect{0, 0, 100, 100}, 1}, {2, "B", Rect{100, 0, 100, 100}, 1}});
  EXPECT_EQ(displays().clampToScreens({99.5, 150}), (Point{99, 99}));
  setScreens({{2, "B", Rect{100, 0, 100, 100}, 1}, {1, "A", Rect{0, 0, 100, 100}, 1}});
  EXPECT_EQ(displays().clampToScreens({99.5, 150}), (Point{100, 99}));
  setScreens({});
  EXPECT_EQ(displays().clampToScreens({-7, 9}), (Point{-7, 9}));
}

TEST_F(DisplaysTest, DisplayIdsResolveNumericallyForCaptureAndAsTextForMoves) {
  setScreens({{5, "Five", Rect{0, 0, 100, 100}, 1}, {std::nullopt, "NoNumber", Rect{100, 0, 100, 100}, 1}});
  struct Case {
    std::optional<QString> id;
    std::optional<std::uint32_t> resolved;
    bool matchesAsText;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("5"), 5u, true},
      {QStringLiteral("+5"), 5u, false},
      {QStringLiteral("005"), 5u, false},
      {QStringLiteral("-0"), std::nullopt, false},  // parses to 0, which no screen has
      {QStringLiteral("-5"), std::nullopt, false},
      {QStringLiteral("screen-1"), std::nullopt, false},
      {QStringLiteral(" 5"), std::nullopt, false},
      {QStringLiteral("4294967301"), std::nullopt, false},  // 2^32 + 5 does not fit
      {QStringLiteral("+"), std::nullopt, false},
      {std::nullopt, 5u, false},  // absent: the main display, unchecked
      {QString(), 5u, false},
  };
  for (const auto& c : cases) {
    const QString label = c.id.value_or(QStringLiteral("<none>"));
    EXPECT_EQ(displays().resolveDisplayId(c.id), c.resolved) << label.toStdString();
    if (c.id) {
      EXPECT_EQ(displays().screenForDisplayId(*c.id).has_value(), c.matchesAsText) << label.toStdString();
    }
  }
  EXPECT_EQ(Displays::parseDisplayNumber(QStringLiteral("4294967295")), 4294967295u);
  EXPECT_EQ(Displays::parseDisplayNumber(QStringLiteral("-000")), 0u);
}

TEST_F(DisplaysTest, CursorOnDisplayGivesClampedFractions) {
  setScreens({primary(), right()});
  auto& cursor = desktop.simulatedCursor();
  cursor.moveTo({1439, 899});
  const auto corner = displays().cursorOnDisplay(QStringLiteral("1"));
  EXPECT_LT(corner["x"].get<double>(), 1.0);
  EXPECT_GT(corner["x"].get<double>(), 0.99);
  EXPECT_EQ(corner["onDisplay"], true);

  cursor.moveTo({1440, 900});  // right and bottom edges count as on the display
  EXPECT_EQ(displays().cursorOnDisplay(QStringLiteral("1")),
            (engine::Value{{"x", 1.0}, {"y", 1.0}, {"onDisplay", true}}));

  cursor.moveTo({2400, 540});  // on the right screen
  EXPECT_EQ(displays().cursorOnDisplay(std::nullopt), (engine::Value{{"x", 1.0}, {"y", 0.6}, {"onDisplay", false}}));
  EXPECT_EQ(displays().cursorOnDisplay(QStringLiteral("2")),
            (engine::Value{{"x", 0.5}, {"y", 0.5}, {"onDisplay", true}}));
  EXPECT_EQ(displays().cursorOnDisplay(QStringLiteral("3")), (engine::Value{{"onDisplay", false}}));
}

TEST_F(DisplaysTest, WarpToMainScreenCentreUsesTheKeyWindowScreen) {
  setScreens({primary(), right()});
  desktop.simulatedDisplays().setKeyWindowScreen(1);
  displays().warpToMainScreenCenter();
  EXPECT_EQ(desktop.simulatedCursor().position(), (Point{2400, 540}));
  setScreens({});
  displays().warpToMainScreenCenter();  // no screen: nothing happens
  EXPECT_EQ(desktop.simulatedCursor().position(), (Point{2400, 540}));
}

}  // namespace
}  // namespace host::testing
