#include "host/displays.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/number_conversions.h"

namespace host {

using platform::Point;
using platform::Rect;
using platform::ScreenDescription;

namespace {
constexpr double kHeightWithoutScreens = 1080;
}

Displays::Displays(const platform::DisplayServer& server, platform::CursorControl& cursor)
    : server_(server), cursor_(cursor) {}

double Displays::primaryScreenHeight(const std::vector<ScreenDescription>& screens) {
  return screens.empty() ? kHeightWithoutScreens : screens.front().frame.height;
}

Rect Displays::screenFrameTopLeft(const ScreenDescription& screen, double primaryHeight) {
  const Rect& f = screen.frame;
  return {f.x, primaryHeight - f.y - f.height, f.width, f.height};
}

double Displays::primaryScreenHeight() const { return primaryScreenHeight(server_.screens()); }

Rect Displays::screenFrameTopLeft(const ScreenDescription& screen) const {
  return screenFrameTopLeft(screen, primaryScreenHeight());
}

std::optional<std::uint32_t> Displays::parseDisplayNumber(const QString& text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

Point Displays::clampToScreens(Point p) const {
  const auto screens = server_.screens();
  const double primaryHeight = primaryScreenHeight(screens);
  std::vector<Rect> rects;
  rects.reserve(screens.size());
  for (const auto& s : screens) rects.push_back(screenFrameTopLeft(s, primaryHeight));
  if (rects.empty()) return p;
  if (std::any_of(rects.begin(), rects.end(), [&](const Rect& r) { return r.contains(p); })) return p;

  Point best = p;
  double bestDistance = std::numeric_limits<double>::infinity();
  bool found = false;
  for (const Rect& r : rects) {
    const Point candidate{std::min(std::max(p.x, r.minX()), r.maxX() - 1),
                          std::min(std::max(p.y, r.minY()), r.maxY() - 1)};
    const double distance = std::hypot(candidate.x - p.x, candidate.y - p.y);
    // Only a strictly nearer screen wins, so the earlier of two equal ones stays.
    if (!found || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
      found = true;
    }
  }
  return best;
}

engine::Value Displays::describeDisplay(std::size_t index, const ScreenDescription& screen) const {
  const Rect rect = screenFrameTopLeft(screen);
  const double scale = screen.backingScaleFactor;
  engine::Value info = engine::Value::object();
  info["id"] = screen.displayNumber ? std::to_string(*screen.displayNumber) : "screen-" + std::to_string(index);
  info["name"] = screen.localizedName.toStdString();
  info["x"] = truncateToInt64(rect.x);
  info["y"] = truncateToInt64(rect.y);
  info["w"] = truncateToInt64(rect.width);
  info["h"] = truncateToInt64(rect.height);
  // A float that is not finite has no encoding a phone's JSON can carry.
  info["scale"] = std::isfinite(scale) ? scale : 1.0;
  info["pxW"] = truncateToInt64(rect.width * scale);
  info["pxH"] = truncateToInt64(rect.height * scale);
  info["primary"] = index == 0;
  return info;
}

engine::Value Displays::listDisplays() const {
  engine::Value list = engine::Value::array();
  const auto screens = server_.screens();
  for (std::size_t i = 0; i < screens.size(); ++i) list.push_back(describeDisplay(i, screens[i]));
  return list;
}

std::optional<ScreenDescription> Displays::screenForDisplayId(const QString& id) const {
  for (const auto& s : server_.screens()) {
    if (s.displayNumber && QString::number(*s.displayNumber) == id) return s;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Displays::resolveDisplayId(const std::optional<QString>& id) const {
  if (!id || id->isEmpty()) return server_.mainDisplayId();
  const auto number = parseDisplayNumber(*id);
  if (!number) return std::nullopt;
  for (const auto& s : server_.screens()) {
    if (s.displayNumber == *number) return number;
  }
  return std::nullopt;
}

engine::Value Displays::cursorOnDisplay(const std::optional<QString>& id) const {
  const engine::Value offDisplay = {{"onDisplay", false}};
  const auto display = resolveDisplayId(id);
  if (!display) return offDisplay;
  const Rect bounds = server_.displayBounds(*display);
  if (!(bounds.width > 0) || !(bounds.height > 0)) return offDisplay;
  const Point cursor = cursor_.currentEventLocation().value_or(Point{0, 0});
  const double nx = (cursor.x - bounds.minX()) / bounds.width;
  const double ny = (cursor.y - bounds.minY()) / bounds.height;
  engine::Value reply = engine::Value::object();
  reply["x"] = std::clamp(nx, 0.0, 1.0);
  reply["y"] = std::clamp(ny, 0.0, 1.0);
  reply["onDisplay"] = nx >= 0 && nx <= 1 && ny >= 0 && ny <= 1;
  return reply;
}

void Displays::warpToMainScreenCenter() {
  const auto screens = server_.screens();
  const auto main = server_.mainScreenIndex();
  if (!main || *main >= screens.size()) return;
  const Rect& frame = screens[*main].frame;
  cursor_.warp({frame.midX(), primaryScreenHeight(screens) - frame.midY()});
}

}  // namespace host
