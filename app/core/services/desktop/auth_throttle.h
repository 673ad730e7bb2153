#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <map>

#include "app/core/utils/clock.h"

namespace glidex {

// Slows password guessing: after kFreeFailures wrong passwords from one address,
// that address's further "auth" attempts are refused without comparing for a
// delay that doubles with each wrong password (kFirstDelay up to kLongestDelay).
// A success resets the address. Phones see only the usual "auth_failed".
class AuthThrottle {
 public:
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kFirstDelay{1};
  static constexpr std::chrono::seconds kLongestDelay{60};
  // Addresses come from the network: the record is bounded, the stalest going first.
  static constexpr std::size_t kMaxAddresses = 1024;

  // Whether an attempt from this address is refused now without comparing.
  bool isHeldBack(const QString& address) const;
  // A wrong password was compared for this address.
  void recordFailure(const QString& address);
  void recordSuccess(const QString& address);

  std::size_t trackedAddresses() const { return byAddress_.size(); }

 private:
  struct Record {
    int failures = 0;
    Clock::Monotonic heldUntil{};
    Clock::Monotonic lastFailure{};
  };

  std::map<QString, Record> byAddress_;
};

}  // namespace glidex
