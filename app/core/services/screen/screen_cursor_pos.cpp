/*
 * Turns the host's cursor reply into display fractions. There is a position only if the reply is
 * an object, onDisplay is true, and x and y are present.
 */
#include "app/core/services/screen/screen_cursor_pos.h"

#include <algorithm>
#include <stdexcept>

namespace glidex {
namespace {

// Absent or null means no coordinate. Any other non-number is a malformed reply and throws rather
// than being read as off-display.
std::optional<double> coordinate(const engine::Value& reply, const char* key) {
  const auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw std::runtime_error(std::string("cursor reply: \"") + key + "\" is not a number");
  return it->get<double>();
}

}  // namespace

std::optional<ScreenCursorPos> ScreenCursorPos::fromChannel(const engine::Value& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto onDisplay = reply.find("onDisplay");
  if (onDisplay == reply.end() || !onDisplay->is_boolean() || !onDisplay->get<bool>()) return std::nullopt;
  const auto x = coordinate(reply, "x");
  const auto y = coordinate(reply, "y");
  if (!x || !y) return std::nullopt;
  // A NaN compares false everywhere; clamp would keep it, so it becomes 0.
  const auto unit = [](double v) { return v >= 0 ? std::min(v, 1.0) : 0.0; };
  // Values above 1 become 1 and negatives become 0: an x of 1.3 gives 1, and -0.2 gives 0.
  return ScreenCursorPos{unit(*x), unit(*y)};
}

}  // namespace glidex
