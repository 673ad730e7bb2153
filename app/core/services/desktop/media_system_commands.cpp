/*
 * Maps action strings from phones onto the OS control service: media keys, presentation keys,
 * system actions and the laser pointer. Each handler compares the action with fixed lists of
 * spellings and awaits the first match. An unknown action does nothing and raises no error. The
 * laser's on/off flag lives on the controller, so every phone shares it.
 */
#include "app/core/services/desktop/media_system_commands.h"

#include <initializer_list>

#include "app/core/services/desktop_controller.h"
#include "app/core/services/system_control_service.h"

namespace glidex {
namespace {

bool isOneOf(const QString& action, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // The comparison is exact and case-sensitive, so "Lock" matches nothing and its handler does
    // nothing.
    if (action == QLatin1String(name)) return true;
  }
  return false;
}

// The key a slide action presses, or "" for an action that is not one.
QString slideKeyFor(const QString& action) {
  // Lists are tried in order and the first that names the action wins. For example "stop" gives
  // "escape" and "blank" gives "b".
  if (isOneOf(action, {"next", "forward", "next_slide"})) return QStringLiteral("right");
  if (isOneOf(action, {"previous", "prev", "back", "previous_slide"})) return QStringLiteral("left");
  if (isOneOf(action, {"end", "exit", "stop"})) return QStringLiteral("escape");
  if (isOneOf(action, {"black", "blank"})) return QStringLiteral("b");
  if (isOneOf(action, {"white"})) return QStringLiteral("w");
  // An empty string means no slide action, which _handlePresentation tests to move on to its other
  // actions.
  return {};
}

}  // namespace

QCoro::Task<> MediaSystemCommands::_handleMediaControl(QString action) {
  auto& os = controller_._osControl();
  if (isOneOf(action, {"play_pause", "playPause"})) {
    co_await os.mediaPlayPause();
  } else if (isOneOf(action, {"next"})) {
    co_await os.mediaNext();
  } else if (isOneOf(action, {"previous", "prev"})) {
    co_await os.mediaPrevious();
  } else if (isOneOf(action, {"volume_up", "volumeUp"})) {
    co_await os.volumeUp();
  } else if (isOneOf(action, {"volume_down", "volumeDown"})) {
    co_await os.volumeDown();
  } else if (isOneOf(action, {"volume_mute", "volumeMute", "mute"})) {
    co_await os.volumeMute();
  } else if (isOneOf(action, {"fullscreen", "full_screen", "fullScreen"})) {
    co_await os.toggleFullscreen();
  }
}

QCoro::Task<> MediaSystemCommands::_handlePresentation(QString action) {
  auto& os = controller_._osControl();
  // Slide actions are one key each; named here so no temporary sits in an await.
  const QString slideKey = slideKeyFor(action);
  if (!slideKey.isEmpty()) {
    co_await os.keyPress(slideKey);
  } else if (isOneOf(action, {"start", "play", "start_presentation", "start_current", "start_from_current"})) {
    co_await _startPresentation();
  } else if (isOneOf(action, {"laser_on"})) {
    co_await _setLaser(true);
  } else if (isOneOf(action, {"laser_off"})) {
    co_await _setLaser(false);
  } else if (isOneOf(action, {"laser", "laser_toggle"})) {
    // The toggle reads the shared flag, so its result depends on the last laser command from any
    // phone.
    co_await _setLaser(!controller_.laserOn);
  }
}

QCoro::Task<> MediaSystemCommands::_handleSystemControl(QString action) {
  auto& os = controller_._osControl();
  if (isOneOf(action, {"lock"})) {
    co_await os.lockScreen();
  } else if (isOneOf(action, {"sleep"})) {
    co_await os.sleepSystem();
  } else if (isOneOf(action, {"shutdown"})) {
    co_await os.shutdownSystem();
  } else if (isOneOf(action, {"restart"})) {
    co_await os.restartSystem();
  } else if (isOneOf(action, {"minimize", "minimise"})) {
    co_await os.minimizeForegroundWindow();
  }
}

QCoro::Task<> MediaSystemCommands::_setLaser(bool on) {
  // The flag is set before the OS call, so it already holds the new state if showing or hiding
  // then throws.
  controller_.laserOn = on;
  auto& os = controller_._osControl();
  if (on) {
    co_await os.showLaser();
  } else {
    co_await os.hideLaser();
  }
}

QCoro::Task<> MediaSystemCommands::_startPresentation() {
  // Each step waits for the one before; a failed step is logged by its
  // operation and the chord goes on, so the modifiers always come up.
  auto& os = controller_._osControl();
  const QString command = QStringLiteral("command");
  const QString option = QStringLiteral("option");
  const QString p = QStringLiteral("p");
  co_await os.keyDown(command);
  co_await os.keyDown(option);
  co_await os.keyPress(p);
  // Released in the reverse order of pressing, option before command.
  co_await os.keyUp(option);
  co_await os.keyUp(command);
}

}  // namespace glidex
