/*
 * Tests the pointer commands a phone can send, checking through a fake system control the exact
 * host call each makes, and how the desktop-wide set of held buttons is kept. Presses add buttons
 * to controller->pressedButtons; a release from any phone clears the button, and a disconnect, run
 * through the control server's own handler, sends one mouseUp for every button still held.
 * Non-finite input is refused before any host call, and host failures come back as the error value
 * of finishTask.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/core/services/desktop/control_server.h"
#include "app/core/services/desktop/pointer_commands.h"
#include "app/core/services/desktop_controller.h"
#include "engine/state/service_registry.h"
#include "tests/support/fake_control_controller_test.h"
#include "tests/support/fake_system_control.h"

namespace glidex {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class PointerCommandsTest : public test::FakeControlControllerTest {
 protected:
  // What the program does when a phone goes: the control server's own disconnect.
  void disconnect(const ClientPtr& client) { controller->server()._handleDisconnect(client); }

  // The buttons of the "mouseUp" calls so far, in order.
  QStringList buttonsLetGo() const {
    QStringList buttons;
    for (const auto& call : fake->calls()) {
      // Takes the "button" argument of each mouseUp, in call order.
      if (call.method == "mouseUp") buttons << QString::fromStdString(call.args["button"].get<std::string>());
    }
    return buttons;
  }

  PointerCommands& pointer() { return controller->pointer(); }
  // Returns a copy, so a check sees the set as it was at the call.
  std::set<QString> pressed() const { return controller->pressedButtons; }
};

TEST_F(PointerCommandsTest, EachCommandMakesItsOneCall) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<>(PointerCommands&)> command;
    const char* method;
    engine::Value args;
  };
  // Arguments pass through unchanged: the button name keeps its space and capital, and absolute
  // positions outside 0..1 are not clamped.
  const std::vector<Case> cases = {
      {"move", [](auto& p) { return p._handleMouseMove(1, -2.5); }, "moveMouse", callArgs({{"dx", 1.0}, {"dy", -2.5}})},
      {"click keeps the name", [](auto& p) { return p._handleMouseClick(" Middle"); }, "click",
       callArgs({{"button", " Middle"}})},
      {"right click", [](auto& p) { return p._handleMouseRightClick(); }, "click", callArgs({{"button", "right"}})},
      {"double click", [](auto& p) { return p._handleMouseDoubleClick(); }, "doubleClick", engine::Value::object()},
      {"absolute, no display", [](auto& p) { return p._handleMouseMoveAbs(0.5, 0.5, std::nullopt); }, "moveMouseAbs",
       callArgs({{"x", 0.5}, {"y", 0.5}, {"display", nullptr}})},
      {"absolute, unclamped, on a display", [](auto& p) { return p._handleMouseMoveAbs(-0.2, 1.7, "2"); },
       "moveMouseAbs", callArgs({{"x", -0.2}, {"y", 1.7}, {"display", "2"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->clearCalls();
    // nullopt from finishTask means the command finished without error.
    EXPECT_EQ(finishTask(c.command(pointer())), std::nullopt);
    ASSERT_EQ(fake->calls().size(), 1u);
    EXPECT_EQ(fake->calls()[0].method, c.method);
    EXPECT_EQ(fake->calls()[0].args, c.args);
  }
}

TEST_F(PointerCommandsTest, ZeroMoveSendsNothing) {
  EXPECT_EQ(finishTask(pointer()._handleMouseMove(0, 0)), std::nullopt);
  EXPECT_TRUE(fake->calls().empty());
}

TEST_F(PointerCommandsTest, NonFiniteMovesFailWithoutReachingTheHost) {
  struct Case {
    double dx, dy, sensitivity;
  };
  const Case cases[] = {
      {kInf, 0, 2.0},
      {0, -kInf, 2.0},
      {kNaN, 1, 2.0},
      {std::numeric_limits<double>::max(), 0, 2.0},  // finite, but not after the sensitivity
      {1, 1, kInf},                                   // a stored sensitivity out of range
      {0, 1, kNaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy << " x " << c.sensitivity);
    // The stored sensitivity scales the move before the check: the largest double times 2.0
    // overflows to infinity and is refused.
    fake->mouseSensitivity.set(c.sensitivity);
    EXPECT_NE(finishTask(pointer()._handleMouseMove(c.dx, c.dy)), std::nullopt);
    EXPECT_TRUE(fake->calls().empty());
  }
  fake->mouseSensitivity.set(1.0);
  EXPECT_EQ(finishTask(pointer()._handleMouseMove(1e300, 0)), std::nullopt);  // huge but finite is a move
  // Exactly one call: the huge move went through.
  EXPECT_EQ(fake->methods(), QStringList{"moveMouse"});
}

TEST_F(PointerCommandsTest, NonFiniteAbsolutePositionsFailWithoutReachingTheHost) {
  // Any non-finite coordinate fails before the host is called.
  for (auto [x, y] : {std::pair{kNaN, 0.5}, {0.5, kInf}, {-kInf, -kInf}}) {
    EXPECT_NE(finishTask(pointer()._handleMouseMoveAbs(x, y, std::nullopt)), std::nullopt);
  }
  EXPECT_TRUE(fake->calls().empty());
}

// The set of pressed buttons is desktop-wide: the first phone to leave lets go of
// every button still held, through any phone, once each; nothing is released twice.
TEST_F(PointerCommandsTest, DisconnectLetsGoOfEveryHeldButtonOnceDesktopWide) {
  auto a = connect("1");
  auto b = connect("2");
  // "right" is pressed twice but held once in the set.
  for (const char* button : {"right", "left", "right", "middle"}) finishTask(pointer()._handleMouseDown(a, button));
  finishTask(pointer()._handleMouseDown(b, "back"));
  EXPECT_EQ(pressed(), (std::set<QString>{"right", "left", "middle", "back"}));

  fake->clearCalls();
  disconnect(a);
  // Releases follow the set's sorted order, not press order, and include b's "back".
  EXPECT_EQ(buttonsLetGo(), (QStringList{"back", "left", "middle", "right"}));
  EXPECT_TRUE(pressed().empty());

  fake->clearCalls();
  disconnect(a);  // a repeated run for the same phone
  disconnect(b);  // the phone whose button was let go by the first disconnect
  EXPECT_TRUE(buttonsLetGo().isEmpty());
}

TEST_F(PointerCommandsTest, ReleaseByAnyPhoneEndsEveryHoldOnThatButton) {
  auto a = connect("1");
  auto b = connect("2");
  finishTask(pointer()._handleMouseDown(a, "left"));
  finishTask(pointer()._handleMouseUp(b, "left"));
  finishTask(pointer()._handleMouseUp(b, "right"));  // not held: sent all the same
  EXPECT_EQ(fake->methods(), (QStringList{"mouseDown", "mouseUp", "mouseUp"}));
  // b's release cleared the button a had pressed.
  EXPECT_TRUE(pressed().empty());

  fake->clearCalls();
  // Nothing is left for a's disconnect to let go of.
  disconnect(a);
  EXPECT_TRUE(buttonsLetGo().isEmpty());
}

TEST_F(PointerCommandsTest, FailedPressStaysHeldAndFailedReleaseDoesNotStopTheRest) {
  auto a = connect("1");
  fake->failNext("mouseDown");
  // A failed press is still recorded as held, so a later disconnect releases it.
  EXPECT_EQ(finishTask(pointer()._handleMouseDown(a, "left")), "host error");
  finishTask(pointer()._handleMouseDown(a, "right"));
  EXPECT_EQ(pressed(), (std::set<QString>{"left", "right"}));

  fake->clearCalls();
  fake->failNext("mouseUp");
  disconnect(a);
  // The first mouseUp fails, yet "right" is still released and the set ends empty.
  EXPECT_EQ(buttonsLetGo(), (QStringList{"left", "right"}));
  EXPECT_TRUE(pressed().empty());
}

TEST_F(PointerCommandsTest, MouseUpFailureReachesTheCaller) {
  fake->failNext("mouseUp");
  // A failed release reaches the caller as the host's error.
  EXPECT_EQ(finishTask(pointer()._handleMouseUp(connect("1"), "left")), "host error");
}

TEST_F(PointerCommandsTest, PressArrivingAfterItsPhoneLeftIsDropped) {
  auto a = connect("1");
  disconnect(a);
  fake->clearCalls();
  // A press from a client that has already left makes no call and is not recorded.
  EXPECT_EQ(finishTask(pointer()._handleMouseDown(a, "left")), std::nullopt);
  EXPECT_TRUE(fake->calls().empty());
  EXPECT_TRUE(pressed().empty());

  // A new connection that happens to get the same id is a different phone.
  auto again = connect("1");
  finishTask(pointer()._handleMouseDown(again, "left"));
  EXPECT_EQ(fake->methods(), QStringList{"mouseDown"});
  fake->clearCalls();
  disconnect(again);
  // The new connection's press is released by its own disconnect.
  EXPECT_EQ(buttonsLetGo(), QStringList{"left"});
}

// Each release goes out at once: a host that is slow to answer one holds no other.
TEST_F(PointerCommandsTest, DisconnectSendsEveryReleaseWithoutWaitingForAnswers) {
  auto a = connect("1");
  finishTask(pointer()._handleMouseDown(a, "left"));
  finishTask(pointer()._handleMouseDown(a, "right"));
  fake->clearCalls();
  // Keeps the next mouseUp unanswered.
  auto gate = fake->holdNext("mouseUp");
  disconnect(a);
  // Both releases are sent though the first has no answer yet.
  EXPECT_EQ(buttonsLetGo(), (QStringList{"left", "right"}));
  EXPECT_TRUE(pressed().empty());
  // Opened so the held call can finish.
  gate->open();
}

}  // namespace
}  // namespace glidex
