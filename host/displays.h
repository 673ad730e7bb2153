#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/channels/value.h"
#include "host/platform/cursor_control.h"
#include "host/platform/display_server.h"

namespace host {

// The host's model of the displays: ids, the flip from window-system
// coordinates (bottom-left origin) to global top-left coordinates, clamping onto
// the nearest screen, and the DisplayInfo and CursorReply maps. Keeps no state:
// every call reads the current screen list, so display changes are seen at once.
class Displays {
 public:
  Displays(const platform::DisplayServer& server, platform::CursorControl& cursor);

  // Height of the primary screen's frame; 1080 without screens.
  static double primaryScreenHeight(const std::vector<platform::ScreenDescription>& screens);
  static platform::Rect screenFrameTopLeft(const platform::ScreenDescription& screen, double primaryHeight);
  // Decimal unsigned 32-bit number with an optional single "+" or "-"; after
  // "-" only zero parses. None when the text is not such a number.
  static std::optional<std::uint32_t> parseDisplayNumber(const QString& text);

  double primaryScreenHeight() const;
  platform::Rect screenFrameTopLeft(const platform::ScreenDescription& screen) const;
  platform::Point clampToScreens(platform::Point p) const;
  engine::Value describeDisplay(std::size_t index, const platform::ScreenDescription& screen) const;
  engine::Value listDisplays() const;
  std::optional<platform::ScreenDescription> screenForDisplayId(const QString& id) const;
  std::optional<std::uint32_t> resolveDisplayId(const std::optional<QString>& id) const;
  engine::Value cursorOnDisplay(const std::optional<QString>& id) const;
  void warpToMainScreenCenter();

 private:
  const platform::DisplayServer& server_;
  platform::CursorControl& cursor_;
};

}  // namespace host
