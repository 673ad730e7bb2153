#pragma once

#include <cstdint>
#include <optional>

namespace glidex {

// One scroll-wheel step as the host takes it: a size from 1 to 10 and a sign.
struct ScrollStep {
  std::int64_t amount = 1;
  std::int64_t direction = -1;

  friend bool operator==(const ScrollStep&, const ScrollStep&) = default;
};

// Turns a phone's scroll value into the step sent to the host: the size is the
// ceiling of |v| / 10 kept within 1..10, the direction 1 for v > 0 and -1
// otherwise (so 0 still scrolls one step down). A value that is not finite has
// no step.
std::optional<ScrollStep> scrollStepFor(double v);

}  // namespace glidex
