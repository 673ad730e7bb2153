#include "host/input/pointer_injector.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/host/host_fixture.h"

namespace host::testing {
namespace {

using platform::EventType;
using platform::InputEvent;
using platform::Point;
using platform::Rect;
using platform::ScreenDescription;

class FakeUptime final : public InputTiming {
 public:
  double now = 1000;
  double systemUptime() const override { return now; }
  double doubleClickInterval() const override { return 0.5; }
  void pause(std::chrono::microseconds) override {}
};

// Window-system frames: a 1440 x 900 primary (display 1) and a 1280 x 720
// screen (display 2) standing above it, so its top-left y is -720.
ScreenDescription primary() { return {1, "Built-in", Rect{0, 0, 1440, 900}, 2.0}; }
ScreenDescription above() { return {2, "Above", Rect{0, 900, 1280, 720}, 1.0}; }

class PointerInjectionTest : public ::testing::Test {
 protected:
  PointerInjectionTest() {
    host.desktop->simulatedDisplays().setScreens({primary(), above()});
    host.window->areas().pointer = std::make_unique<PointerInjector>(
        host.window->platform(), host.window->permissions(), host.window->pointerState(), uptime);
    placeCursor({720, 450});
  }

  PointerInjector& pointer() { return static_cast<PointerInjector&>(*host.window->areas().pointer); }
  PointerState& state() { return host.window->pointerState(); }
  void placeCursor(Point p) {
    host.desktop->simulatedCursor().moveTo(p);
    host.desktop->simulatedInputEvents().clear();
  }
  std::vector<InputEvent> events() const {
    std::vector<InputEvent> out;
    for (const auto& posted : host.desktop->simulatedInputEvents().posted()) out.push_back(posted.event);
    return out;
  }
  void call(const std::string& method, const engine::Value& arguments = nullptr) {
    const auto response = host.call(method, arguments);
    ASSERT_EQ(response.kind(), engine::MethodResponse::Kind::Success) << method;
  }

  HostFixture host;
  std::shared_ptr<FakeUptime> uptime = std::make_shared<FakeUptime>();
};

TEST_F(PointerInjectionTest, RelativeMovesCarryTheirFractionsAndTruncateTowardZero) {
  for (int i = 0; i < 2; ++i) call("moveMouse", {{"dx", 0.4}, {"dy", 0.0}});
  EXPECT_TRUE(events().empty()) << "0.8 is not a whole point yet";
  call("moveMouse", {{"dx", 0.4}, {"dy", 0.0}});
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].type, EventType::MouseMoved);
  EXPECT_TRUE(events()[0].hasSource);
  EXPECT_EQ(events()[0].location, (Point{721, 450}));
  EXPECT_NEAR(state().fractionalX, 0.2, 1e-9);

  state().fractionalX = 0;
  placeCursor({720, 450});
  call("moveMouse", {{"dx", -0.6}, {"dy", 0.0}});
  EXPECT_TRUE(events().empty());
  EXPECT_NEAR(state().fractionalX, -0.6, 1e-9);
  call("moveMouse", {{"dx", -0.6}, {"dy", 0.0}});
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].location, (Point{719, 450}));
  EXPECT_NEAR(state().fractionalX, -0.2, 1e-9);
}

TEST_F(PointerInjectionTest, RelativeMovesAreFlippedAndClampedOntoTheNearestScreen) {
  struct Case {
    Point from;
    double dx, dy;
    Point to;
  } const cases[] = {
      {{100, 10}, 0, -50, {100, -40}},      // up onto the screen above: negative y
      {{1430, 450}, 100, 0, {1439, 450}},   // past the right edge: one point inside
      {{1200, -700}, 500, -100, {1279, -720}},  // off the top-right of the upper screen
      {{1430, 10}, 0, -20, {1430, 0}},     // beside the upper screen: the primary's top is nearer
  };
  for (const Case& c : cases) {
    placeCursor(c.from);
    pointer().moveMouseBy(c.dx, c.dy);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].location, c.to) << c.from.x << "," << c.from.y << " by " << c.dx << "," << c.dy;
  }
}

TEST_F(PointerInjectionTest, AbsoluteMovesResolveTheDisplayAndKeepOnePointInside) {
  struct Case {
    double x, y;
    std::optional<QString> display;
    Point to;
  } const cases[] = {
      {1, 1, "1", {1439, 899}},
      {2, -1, "1", {1439, 0}},
      {0.5, 0.5, "2", {640, -360}},
      {0, 0, std::nullopt, {0, -720}},      // the union of both screens
      {1, 1, "99", {1439, 899}},            // an unknown id: the union
      {1, 0, "+2", {1279, -720}},           // not matched as text; the union's corner is on no screen
      {1, 0, "screen-1", {1279, -720}},
  };
  for (const Case& c : cases) {
    host.desktop->simulatedInputEvents().clear();
    pointer().moveMouseTo(c.x, c.y, c.display);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].location, c.to) << c.x << "," << c.y << " on " << c.display.value_or("none").toStdString();
  }

  host.desktop->simulatedDisplays().setScreens({});
  host.desktop->simulatedInputEvents().clear();
  state().fractionalX = 0.5;
  pointer().moveMouseTo(0.5, 0.5, std::nullopt);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(state().fractionalX, 0.5) << "no screen: the remainders stay";
}

TEST_F(PointerInjectionTest, ButtonsHeldTurnMovesIntoDragsOfThatButton) {
  struct Case {
    const char* button;
    EventType down, dragged, up;
    int number;
  } const cases[] = {
      {"left", EventType::LeftMouseDown, EventType::LeftMouseDragged, EventType::LeftMouseUp, 0},
      {"right", EventType::RightMouseDown, EventType::RightMouseDragged, EventType::RightMouseUp, 1},
      {"middle", EventType::OtherMouseDown, EventType::OtherMouseDragged, EventType::OtherMouseUp, 2},
      {"center", EventType::OtherMouseDown, EventType::OtherMouseDragged, EventType::OtherMouseUp, 2},
      {"Right", EventType::LeftMouseDown, EventType::LeftMouseDragged, EventType::LeftMouseUp, 0},
  };
  for (const Case& c : cases) {
    placeCursor({720, 450});
    state().fractionalX = 0.7;
    call("mouseDown", {{"button", c.button}});
    call("moveMouse", {{"dx", 2.0}, {"dy", 1.0}});
    call("moveMouseAbs", {{"x", 0.0}, {"y", 0.0}, {"display", "1"}});
    EXPECT_EQ(state().fractionalX, 0) << "an absolute move resets the remainders, drag or not";
    call("mouseUp", {{"button", c.button}});
    const auto e = events();
    ASSERT_EQ(e.size(), 4u) << c.button;
    EXPECT_EQ(e[0].type, c.down) << c.button;
    EXPECT_FALSE(e[0].hasSource);
    EXPECT_FALSE(e[0].clickState);
    EXPECT_EQ(e[0].location, (Point{720, 450}));
    EXPECT_EQ(e[1].type, c.dragged) << c.button;
    EXPECT_EQ(e[1].location, (Point{722, 451}));
    EXPECT_EQ(e[2].type, c.dragged) << c.button;
    EXPECT_EQ(e[3].type, c.up) << c.button;
    EXPECT_EQ(e[3].location, (Point{0, 0}));
    for (const auto& event : e) EXPECT_EQ(event.mouseButton, c.number) << c.button;
    EXPECT_FALSE(state().heldMouseButton);
  }

  // A release of another button still ends the drag; no button means "left".
  placeCursor({720, 450});
  call("mouseDown", {{"button", "right"}});
  call("mouseUp", engine::Value::object());
  call("moveMouse", {{"dx", 1.0}, {"dy", 0.0}});
  const auto e = events();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[1].type, EventType::LeftMouseUp);
  EXPECT_EQ(e[2].type, EventType::MouseMoved);
}

TEST_F(PointerInjectionTest, ClicksCountWithinTheIntervalPerButton) {
  struct Step {
    const char* button;  // nullptr: a double click
    double at;
    std::int64_t clickState;
    EventType down;
    int number;
  } const steps[] = {
      {"left", 0.0, 1, EventType::LeftMouseDown, 0},
      {"left", 0.25, 2, EventType::LeftMouseDown, 0},
      {"left", 0.75, 3, EventType::LeftMouseDown, 0},    // exactly the interval: still the sequence
      {nullptr, 1.0, 0, EventType::LeftMouseDown, 0},    // untouched by the double click
      {"left", 1.25, 4, EventType::LeftMouseDown, 0},
      {"right", 1.5, 1, EventType::RightMouseDown, 1},   // another button starts again
      {"left", 1.75, 1, EventType::LeftMouseDown, 0},
      {"left", 2.5, 1, EventType::LeftMouseDown, 0},     // too late
      {"middle", 2.75, 1, EventType::LeftMouseDown, 0},  // a click of "middle" is a left click
      {"center", 3.0, 1, EventType::OtherMouseDown, 2},
      {"Right", 3.25, 1, EventType::LeftMouseDown, 0},
  };
  for (const Step& s : steps) {
    placeCursor({100.5, 200.25});
    uptime->now = 1000 + s.at;
    if (!s.button) {
      call("doubleClick");
      const auto e = events();
      ASSERT_EQ(e.size(), 4u);
      const std::int64_t states[] = {1, 1, 2, 2};
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(e[i].type, i % 2 ? EventType::LeftMouseUp : EventType::LeftMouseDown);
        EXPECT_EQ(e[i].clickState, states[i]);
      }
      continue;
    }
    call("click", {{"button", s.button}});
    const auto e = events();
    ASSERT_EQ(e.size(), 2u) << s.button << " at " << s.at;
    EXPECT_EQ(e[0].type, s.down) << s.button << " at " << s.at;
    EXPECT_EQ(static_cast<int>(e[1].type), static_cast<int>(s.down) + 1);
    for (const auto& event : e) {
      EXPECT_EQ(event.clickState, s.clickState) << s.button << " at " << s.at;
      EXPECT_EQ(event.mouseButton, s.number);
      EXPECT_TRUE(event.hasSource);
      EXPECT_EQ(event.location, (Point{100.5, 200.25})) << "at the pointer, fractions kept";
    }
  }
  EXPECT_FALSE(state().heldMouseButton) << "clicks do not hold a button";
}

TEST_F(PointerInjectionTest, ScrollDirectionAndSign) {
  constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
  constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::int64_t amount, direction;
    std::int32_t delta;
  } const cases[] = {
      {3, 1, 3},           {3, -1, -3},         {3, 0, -3},         {3, 7, 3},
      {-4, 1, -4},         {-4, -1, 4},         {kMax64, 1, kMax32}, {kMin64, 1, kMin32},
      {kMin64, -1, kMax32}, {kMax64, kMin64, kMin32 + 1},
  };
  for (const Case& c : cases) {
    host.desktop->simulatedInputEvents().clear();
    call("scroll", {{"amount", c.amount}, {"direction", c.direction}});
    call("scrollHorizontal", {{"amount", c.amount}, {"direction", c.direction}});
    const auto e = events();
    ASSERT_EQ(e.size(), 2u);
    const std::string label = std::to_string(c.amount) + " dir " + std::to_string(c.direction);
    EXPECT_EQ(e[0].type, EventType::ScrollWheel);
    EXPECT_EQ(e[0].scrollUnit, platform::ScrollUnit::Pixel);
    EXPECT_FALSE(e[0].hasSource);
    EXPECT_EQ(e[0].wheelCount, 1);
    EXPECT_EQ(e[0].wheel1, c.delta) << label;
    EXPECT_EQ(e[0].wheel2, 0);
    EXPECT_EQ(e[1].wheelCount, 2);
    EXPECT_EQ(e[1].wheel1, 0);
    EXPECT_EQ(e[1].wheel2, c.delta) << label;
    EXPECT_EQ(e[1].wheel3, 0);
  }
}

TEST_F(PointerInjectionTest, MovesNeedAccessibilityTrustWhileClicksDoNot) {
  host.desktop->simulatedPermissions().setAccessibilityTrusted(false);
  pointer().moveMouseBy(5, 5);
  pointer().moveMouseTo(0.5, 0.5, std::nullopt);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(state().fractionalX, 0);
  EXPECT_EQ(host.desktop->simulatedPermissions().counters().accessibilityPrompts, 1) << "prompted once per run";
  pointer().clickButton("left");
  pointer().postVerticalScroll(1, 1);
  EXPECT_EQ(events().size(), 3u);
}

TEST_F(PointerInjectionTest, OutOfRangeMovesAreIgnoredWithoutHarm) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  state().fractionalX = 0.25;
  pointer().moveMouseBy(1e19, 0);
  pointer().moveMouseBy(-1e300, 5);
  pointer().moveMouseBy(std::nan(""), 0);
  pointer().moveMouseBy(inf, 0);
  pointer().moveMouseTo(std::nan(""), 0.5, std::nullopt);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(state().fractionalX, 0.25);

  // The channel refuses what is not a finite number before any of this.
  EXPECT_EQ(host.call("moveMouse", {{"dx", inf}, {"dy", 0.0}}).kind(), engine::MethodResponse::Kind::Error);
  pointer().moveMouseBy(1e6, 1e6);  // large but whole: lands on a screen
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].location, (Point{1439, 899}));
}

}  // namespace
}  // namespace host::testing
