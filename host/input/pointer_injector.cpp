#include "host/input/pointer_injector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/displays.h"

namespace host {

using platform::EventType;
using platform::InputEvent;
using platform::Point;
using platform::Rect;

namespace {

struct ButtonEvents {
  EventType down;
  EventType up;
  int button;
};

constexpr ButtonEvents kLeft{EventType::LeftMouseDown, EventType::LeftMouseUp, 0};
constexpr ButtonEvents kRight{EventType::RightMouseDown, EventType::RightMouseUp, 1};
constexpr ButtonEvents kOther{EventType::OtherMouseDown, EventType::OtherMouseUp, 2};

// Names are exact and case-sensitive; anything unknown is the left button.
// A click of "middle" is a left click, while only "center" clicks the other button.
ButtonEvents clickEventsFor(const QString& button) {
  if (button == QLatin1String("right")) return kRight;
  if (button == QLatin1String("center")) return kOther;
  return kLeft;
}

// Presses, releases and drags treat "middle" as the other button too.
ButtonEvents pressEventsFor(const QString& button) {
  if (button == QLatin1String("right")) return kRight;
  if (button == QLatin1String("center") || button == QLatin1String("middle")) return kOther;
  return kLeft;
}

std::pair<EventType, int> moveEventFor(const std::optional<QString>& held) {
  if (!held) return {EventType::MouseMoved, 0};
  const ButtonEvents press = pressEventsFor(*held);
  switch (press.button) {
    case 1:
      return {EventType::RightMouseDragged, 1};
    case 2:
      return {EventType::OtherMouseDragged, 2};
    default:
      return {EventType::LeftMouseDragged, 0};
  }
}

// Finite and truncates into a signed 64-bit integer without overflow.
bool fitsInt64(double value) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63, exact in a double
  return std::isfinite(value) && value >= -kLimit && value < kLimit;
}

}  // namespace

PointerInjector::PointerInjector(platform::Platform& platform, Permissions& permissions, PointerState& state,
                                 std::shared_ptr<InputTiming> timing)
    : platform_(platform), permissions_(permissions), state_(state), timing_(std::move(timing)) {}

Point PointerInjector::cursorTopLeft() const {
  const Point location = platform_.cursor().mouseLocation();
  const double primaryHeight = Displays::primaryScreenHeight(platform_.displays().screens());
  return {location.x, primaryHeight - location.y};
}

void PointerInjector::moveMouseBy(double dx, double dy) {
  if (!permissions_.ensureAccessibilityTrusted()) return;
  const double sx = dx + state_.fractionalX;
  const double sy = dy + state_.fractionalY;
  // Sums that are not finite or too large for a whole number of points are ignored.
  if (!fitsInt64(sx) || !fitsInt64(sy)) return;
  const auto ix = static_cast<std::int64_t>(sx);
  const auto iy = static_cast<std::int64_t>(sy);
  state_.fractionalX = sx - static_cast<double>(ix);
  state_.fractionalY = sy - static_cast<double>(iy);
  if (ix == 0 && iy == 0) return;

  // Only whole points are added; the location keeps its own fractions.
  const Point from = cursorTopLeft();
  const Displays displays(platform_.displays(), platform_.cursor());
  postPointerMove(displays.clampToScreens({from.x + static_cast<double>(ix), from.y + static_cast<double>(iy)}));
}

void PointerInjector::moveMouseTo(double x, double y, const std::optional<QString>& display) {
  if (!permissions_.ensureAccessibilityTrusted()) return;
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  const Displays displays(platform_.displays(), platform_.cursor());

  std::optional<Rect> target;
  if (display) {
    if (const auto screen = displays.screenForDisplayId(*display)) target = displays.screenFrameTopLeft(*screen);
  }
  if (!target) {
    // No id, or one that names no screen: the bounding box of every screen.
    const auto screens = platform_.displays().screens();
    if (screens.empty()) return;
    const double primaryHeight = Displays::primaryScreenHeight(screens);
    Rect all = Displays::screenFrameTopLeft(screens.front(), primaryHeight);
    for (std::size_t i = 1; i < screens.size(); ++i) {
      all = all.united(Displays::screenFrameTopLeft(screens[i], primaryHeight));
    }
    target = all;
  }

  // 1.0 lands one point inside the far edges, not on them.
  const double px = std::min(target->minX() + std::clamp(x, 0.0, 1.0) * target->width, target->maxX() - 1);
  const double py = std::min(target->minY() + std::clamp(y, 0.0, 1.0) * target->height, target->maxY() - 1);
  state_.fractionalX = 0;
  state_.fractionalY = 0;
  // The box of several screens may hold points that lie on none of them.
  postPointerMove(displays.clampToScreens({px, py}));
}

void PointerInjector::postPointerMove(Point p) {
  const auto [type, button] = moveEventFor(state_.heldMouseButton);
  InputEvent event;
  event.type = type;
  event.hasSource = true;
  event.location = p;
  event.mouseButton = button;
  platform_.inputEvents().post(event);
}

void PointerInjector::postButton(EventType type, int button, Point at, std::optional<std::int64_t> clickState,
                                 bool withSource) {
  InputEvent event;
  event.type = type;
  event.hasSource = withSource;
  event.location = at;
  event.mouseButton = button;
  event.clickState = clickState;
  platform_.inputEvents().post(event);
}

void PointerInjector::clickButton(const QString& button) {
  const Point at = cursorTopLeft();
  const ButtonEvents events = clickEventsFor(button);
  const double now = timing_->systemUptime();
  const bool sameSequence =
      button == state_.lastClickButton && now - state_.lastClickTime <= timing_->doubleClickInterval();
  state_.clickCount = sameSequence && state_.clickCount < std::numeric_limits<std::int64_t>::max()
                          ? state_.clickCount + 1
                          : 1;
  state_.lastClickTime = now;
  state_.lastClickButton = button;
  postButton(events.down, events.button, at, state_.clickCount, true);
  postButton(events.up, events.button, at, state_.clickCount, true);
}

void PointerInjector::doubleClickAtCursor() {
  // A gesture of its own: the click sequence of clickButton is left alone.
  const Point at = cursorTopLeft();
  for (const std::int64_t clickState : {1, 2}) {
    postButton(kLeft.down, kLeft.button, at, clickState, true);
    postButton(kLeft.up, kLeft.button, at, clickState, true);
  }
}

void PointerInjector::pressMouseButton(const QString& button) {
  const ButtonEvents events = pressEventsFor(button);
  postButton(events.down, events.button, cursorTopLeft(), std::nullopt, false);
}

void PointerInjector::releaseMouseButton(const QString& button) {
  const ButtonEvents events = pressEventsFor(button);
  postButton(events.up, events.button, cursorTopLeft(), std::nullopt, false);
}

std::int32_t PointerInjector::scrollDelta(std::int64_t amount, std::int64_t direction) {
  // Clamped before the sign flip, so even the most negative amount negates safely.
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int64_t clamped = std::clamp(amount, kMin, kMax);
  return static_cast<std::int32_t>(std::clamp(direction >= 1 ? clamped : -clamped, kMin, kMax));
}

void PointerInjector::postScroll(int wheelCount, std::int32_t wheel1, std::int32_t wheel2) {
  InputEvent event;
  event.type = EventType::ScrollWheel;
  event.scrollUnit = platform::ScrollUnit::Pixel;
  event.wheelCount = wheelCount;
  event.wheel1 = wheel1;
  event.wheel2 = wheel2;
  event.wheel3 = 0;
  platform_.inputEvents().post(event);
}

void PointerInjector::postVerticalScroll(std::int64_t amount, std::int64_t direction) {
  postScroll(1, scrollDelta(amount, direction), 0);
}

void PointerInjector::postHorizontalScroll(std::int64_t amount, std::int64_t direction) {
  postScroll(2, 0, scrollDelta(amount, direction));
}

}  // namespace host
