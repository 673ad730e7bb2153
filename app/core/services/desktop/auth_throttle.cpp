#include "app/core/services/desktop/auth_throttle.h"

#include <algorithm>

namespace glidex {

bool AuthThrottle::isHeldBack(const QString& address) const {
  const auto it = byAddress_.find(address);
  return it != byAddress_.end() && Clock::monotonicNow() < it->second.heldUntil;
}

void AuthThrottle::recordFailure(const QString& address) {
  const auto now = Clock::monotonicNow();
  if (!byAddress_.contains(address) && byAddress_.size() >= kMaxAddresses) {
    const auto stalest = std::min_element(byAddress_.begin(), byAddress_.end(), [](const auto& a, const auto& b) {
      return a.second.lastFailure < b.second.lastFailure;
    });
    byAddress_.erase(stalest);
  }
  Record& record = byAddress_[address];
  record.failures = std::min(record.failures + 1, kFreeFailures + 16);  // 2^16 s is far past the cap
  record.lastFailure = now;
  if (record.failures < kFreeFailures) return;
  const auto doubled = kFirstDelay * (std::int64_t{1} << (record.failures - kFreeFailures));
  record.heldUntil = now + std::min<std::chrono::seconds>(doubled, kLongestDelay);
}

void AuthThrottle::recordSuccess(const QString& address) { byAddress_.erase(address); }

}  // namespace glidex
