#pragma once

#include <chrono>

#include "app/core/utils/clock.h"

namespace glidex {

// How often a peer pings. A phone pings to keep its connection alive, every few
// seconds at most; each ping costs us an answer, so a peer past kMaxPings in one
// window is taken for a flood.
class PingRate {
 public:
  static constexpr int kMaxPings = 20;
  static constexpr std::chrono::seconds kWindow{10};

  // Counts one ping; false once the window holds more than kMaxPings.
  bool record(Clock::Monotonic now);

 private:
  Clock::Monotonic windowStart_{};
  int pings_ = 0;
};

}  // namespace glidex
