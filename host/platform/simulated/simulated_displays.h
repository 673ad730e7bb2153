#pragma once

#include <mutex>
#include <nlohmann/json.hpp>

#include "host/platform/display_server.h"

namespace host::platform {

class EffectTrace;

// The simulated screens. Frames are kept in window-system coordinates, as the
// real window system reports them, so the host does its own flips.
class SimulatedDisplays final : public DisplayServer {
  Q_OBJECT

 public:
  explicit SimulatedDisplays(EffectTrace& trace, QObject* parent = nullptr);

  std::vector<ScreenDescription> screens() const override;
  std::optional<std::size_t> mainScreenIndex() const override;
  std::uint32_t mainDisplayId() const override;
  Rect displayBounds(std::uint32_t displayNumber) const override;

  // Replaces the screen list: one display change, so one screenParametersChanged.
  void setScreens(std::vector<ScreenDescription> screens);
  // The screen that holds the key window (none: no key window, the first screen
  // then counts as main). Not a display change.
  void setKeyWindowScreen(std::optional<std::size_t> index);
  // Height of the primary screen's frame; 1080 without screens.
  double primaryScreenHeight() const;

  // {"displays": [{"id", "name", "frame": {"x","y","w","h"}, "scale", "visibleFrame"}], "keyWindowScreen"}
  void configure(const nlohmann::json& config);

  // One built-in display of 1440 x 900 points at scale 2.
  static std::vector<ScreenDescription> defaultScreens();

 private:
  EffectTrace& trace_;
  mutable std::mutex mutex_;
  std::vector<ScreenDescription> screens_;
  std::optional<std::size_t> keyWindowScreen_;
};

}  // namespace host::platform
