#include "app/core/services/desktop/scroll_math.h"

#include <algorithm>
#include <cmath>

namespace glidex {

std::optional<ScrollStep> scrollStepFor(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  // Clamp while still a double so no huge value reaches the integer conversion.
  const double size = std::clamp(std::ceil(std::fabs(v) / 10.0), 1.0, 10.0);
  return ScrollStep{static_cast<std::int64_t>(size), v > 0 ? std::int64_t{1} : std::int64_t{-1}};
}

}  // namespace glidex
