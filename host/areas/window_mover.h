#pragma once

#include <QString>

namespace host {

// Moves the frontmost application's focused window to a display (id compared as text).
class WindowMover {
 public:
  virtual ~WindowMover() = default;
  virtual void moveFrontWindowToDisplay(const QString& display) = 0;
  // False when this desktop cannot move windows now (the capability is not announced).
  virtual bool canMoveWindows() const { return true; }
};

}  // namespace host
