#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace host {

// Truncates toward zero into a signed 64-bit integer. Values past the range
// saturate and NaN gives 0: a plain cast of those is undefined behaviour.
inline std::int64_t truncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; every double below it converts safely.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace host
