/*
 * Tests MediaSystemCommands through the controller of FakeControlControllerTest, whose fake
 * records every control call. The run helper clears the recorded calls and runs one handler with
 * an action name to completion, expecting no error. It then turns each recorded call into its
 * method name, followed by its "key" argument when it has one. One test checks every alias in each
 * handler's table, one checks that near-miss names make no call, and one checks how the laser flag
 * and its host calls behave.
 */
#include "app/core/services/desktop/media_system_commands.h"

#include <gtest/gtest.h>

#include "tests/support/fake_control_controller_test.h"
#include "tests/support/fake_system_control.h"

namespace glidex {
namespace {

using Handler = QCoro::Task<> (MediaSystemCommands::*)(QString);

class MediaSystemCommandsTest : public test::FakeControlControllerTest {
 protected:
  // Runs one command to its end and returns the calls it made as "method" or "method key".
  QStringList run(Handler handler, const char* action) {
    fake->clearCalls();
    // The task yields std::nullopt when the handler finishes without an error.
    EXPECT_EQ(finishTask((controller->mediaSystem().*handler)(QString::fromUtf8(action))), std::nullopt) << action;
    QStringList made;
    for (const auto& call : fake->calls()) {
      QString line = call.method;
      // Appending the key tells keystrokes apart, e.g. "keyPress right" versus "keyPress left".
      if (call.args.contains("key")) line += QStringLiteral(" ") + QString::fromStdString(call.args["key"].get<std::string>());
      made << line;
    }
    return made;
  }
};

TEST_F(MediaSystemCommandsTest, EveryActionNameMakesItsCall) {
  const struct {
    Handler handler;
    std::vector<const char*> names;
    QStringList calls;
  } rows[] = {
      {&MediaSystemCommands::_handleMediaControl, {"play_pause", "playPause"}, {"mediaPlayPause"}},
      {&MediaSystemCommands::_handleMediaControl, {"next"}, {"mediaNext"}},
      {&MediaSystemCommands::_handleMediaControl, {"previous", "prev"}, {"mediaPrevious"}},
      {&MediaSystemCommands::_handleMediaControl, {"volume_up", "volumeUp"}, {"volumeUp"}},
      {&MediaSystemCommands::_handleMediaControl, {"volume_down", "volumeDown"}, {"volumeDown"}},
      {&MediaSystemCommands::_handleMediaControl, {"volume_mute", "volumeMute", "mute"}, {"volumeMute"}},
      {&MediaSystemCommands::_handleMediaControl, {"fullscreen", "full_screen", "fullScreen"}, {"toggleFullscreen"}},
      {&MediaSystemCommands::_handlePresentation, {"next", "forward", "next_slide"}, {"keyPress right"}},
      {&MediaSystemCommands::_handlePresentation, {"previous", "prev", "back", "previous_slide"}, {"keyPress left"}},
      {&MediaSystemCommands::_handlePresentation,
       {"start", "play", "start_presentation", "start_current", "start_from_current"},
       {"keyDown command", "keyDown option", "keyPress p", "keyUp option", "keyUp command"}},
      {&MediaSystemCommands::_handlePresentation, {"end", "exit", "stop"}, {"keyPress escape"}},
      {&MediaSystemCommands::_handlePresentation, {"black", "blank"}, {"keyPress b"}},
      {&MediaSystemCommands::_handlePresentation, {"white"}, {"keyPress w"}},
      {&MediaSystemCommands::_handleSystemControl, {"lock"}, {"lockScreen"}},
      {&MediaSystemCommands::_handleSystemControl, {"sleep"}, {"sleepSystem"}},
      {&MediaSystemCommands::_handleSystemControl, {"shutdown"}, {"shutdownSystem"}},
      {&MediaSystemCommands::_handleSystemControl, {"restart"}, {"restartSystem"}},
      {&MediaSystemCommands::_handleSystemControl, {"minimize", "minimise"}, {"minimizeForegroundWindow"}},
  };
  for (const auto& row : rows) {
    // The lists are compared exactly, so order counts: "start" must press command, then option,
    // then p, and release option before command.
    for (const char* name : row.names) EXPECT_EQ(run(row.handler, name), row.calls) << name;
  }
}

TEST_F(MediaSystemCommandsTest, NamesOutsideEachTableDoNothing) {
  // Matching is exact and case-sensitive: "Mute", "" and " next" fail, and "play" or "lock" belong
  // to other handlers' tables.
  for (const char* name : {"Mute", "play", "", "next_slide", "lock", " next"}) {
    EXPECT_TRUE(run(&MediaSystemCommands::_handleMediaControl, name).isEmpty()) << name;
  }
  // "laser_ON" differs from the accepted "laser_on" only by case.
  for (const char* name : {"Next", "mute", "laser_ON", "shutdown"}) {
    EXPECT_TRUE(run(&MediaSystemCommands::_handlePresentation, name).isEmpty()) << name;
  }
  for (const char* name : {"Lock", "reboot", "next", "power_off"}) {
    EXPECT_TRUE(run(&MediaSystemCommands::_handleSystemControl, name).isEmpty()) << name;
  }
}

TEST_F(MediaSystemCommandsTest, TheLaserFlagIsSetBeforeTheCallAndToggles) {
  const Handler presentation = &MediaSystemCommands::_handlePresentation;
  EXPECT_EQ(run(presentation, "laser"), QStringList{"showLaser"});
  EXPECT_TRUE(controller->laserOn);
  // "laser_toggle" flips the flag from true, so it hides the laser.
  EXPECT_EQ(run(presentation, "laser_toggle"), QStringList{"hideLaser"});
  EXPECT_FALSE(controller->laserOn);
  EXPECT_EQ(run(presentation, "laser_off"), QStringList{"hideLaser"});
  EXPECT_EQ(run(presentation, "laser_on"), QStringList{"showLaser"});
  // Asking for the laser while it is already on still calls showLaser again.
  EXPECT_EQ(run(presentation, "laser_on"), QStringList{"showLaser"});

  // The flag keeps its new value even when the host call fails.
  fake->failNext(QStringLiteral("hideLaser"));
  fake->clearCalls();
  // The task result is not checked, because the fake makes this call fail.
  finishTask(controller->mediaSystem()._setLaser(false));
  EXPECT_FALSE(controller->laserOn);
}

}  // namespace
}  // namespace glidex
