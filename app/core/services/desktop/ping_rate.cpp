/*
 * Counts pings in fixed windows, each starting at the first ping after the previous window
 * expired.
 */
#include "app/core/services/desktop/ping_rate.h"

namespace glidex {

bool PingRate::record(Clock::Monotonic now) {
  if (pings_ == 0 || now - windowStart_ >= kWindow) {
    windowStart_ = now;
    pings_ = 0;
  }
  return ++pings_ <= kMaxPings;
}

}  // namespace glidex
