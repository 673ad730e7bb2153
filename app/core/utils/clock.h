#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace glidex {

// Two clocks: wall-clock milliseconds for ids and timestamps on the wire, and a
// monotonic clock for every age and interval. Tests replace either one.
class Clock {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;

  static std::int64_t wallMillis();
  static Monotonic monotonicNow();

  static void setWallMillisForTests(std::function<std::int64_t()> source);
  static void setMonotonicForTests(std::function<Monotonic()> source);
  static void resetForTests();
};

}  // namespace glidex
