#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/platform/geometry.h"

namespace host::platform {

// One screen as the window system describes it.
struct ScreenDescription {
  // The display number; none when the screen's description lacks it.
  std::optional<std::uint32_t> displayNumber;
  QString localizedName;
  // Full frame in window-system coordinates: origin at the bottom-left of the
  // primary screen, y growing upwards, points.
  Rect frame;
  double backingScaleFactor = 1.0;
  // The frame without the menu bar and the Dock, same coordinates; none: the full frame.
  std::optional<Rect> visibleFrame = std::nullopt;

  Rect visibleOrFullFrame() const { return visibleFrame.value_or(frame); }
};

// The window system's screens. screenParametersChanged is emitted once per display
// change (added, removed, resolution or arrangement), on the host thread.
class DisplayServer : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~DisplayServer() override = default;

  // The screen list in the system's order; the first is the primary screen.
  virtual std::vector<ScreenDescription> screens() const = 0;
  // Position of the screen holding the key window; none when there is no screen.
  virtual std::optional<std::size_t> mainScreenIndex() const = 0;
  // The main display's number, whether or not a screen has it.
  virtual std::uint32_t mainDisplayId() const = 0;
  // Bounds of a display in global top-left coordinates; empty for an unknown display.
  virtual Rect displayBounds(std::uint32_t displayNumber) const = 0;

 signals:
  void screenParametersChanged();
};

}  // namespace host::platform
