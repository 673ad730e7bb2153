#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace glidex {

class DesktopController;

// The action-style commands of phones: media and volume ("media_control"),
// presenter control with the laser dot ("presentation") and system actions
// ("system_control"). Each action name maps to one control-interface operation
// or one fixed key chord; a name not in its table does nothing. No reply goes
// to the phone; every failure is logged by its operation.
class MediaSystemCommands {
 public:
  explicit MediaSystemCommands(DesktopController& controller) : controller_(controller) {}

  QCoro::Task<> _handleMediaControl(QString action);
  QCoro::Task<> _handlePresentation(QString action);
  QCoro::Task<> _handleSystemControl(QString action);

  // Records the laser's new state first, then shows or hides the dot.
  QCoro::Task<> _setLaser(bool on);

 private:
  // Command, option and p: the slide show from the current slide.
  QCoro::Task<> _startPresentation();

  DesktopController& controller_;
};

}  // namespace glidex
