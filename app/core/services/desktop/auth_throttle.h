#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>

#include "app/core/utils/clock.h"

namespace glidex {

// Slows password guessing, per address and across all addresses.
//
// Per address: after kFreeFailures wrong passwords, that address's further "auth"
// attempts are refused without comparing for a delay that doubles with each wrong
// password (kFirstDelay up to kLongestDelay). A success resets the address.
//
// Across addresses: at most one password is compared per kComparisonInterval.
// Attempts past that rate wait their turn in arrival order, so a right password is
// delayed by others' guesses, never refused. An address may have only as many
// attempts waiting as it may still get wrong before it is held back (one once it
// has been), so one address cannot fill the queue. Phones see only the usual "auth_failed".
class AuthThrottle {
 public:
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kFirstDelay{1};
  static constexpr std::chrono::seconds kLongestDelay{60};
  static constexpr std::chrono::milliseconds kComparisonInterval{100};
  // Addresses come from the network: the record is bounded, the stalest going first.
  static constexpr std::size_t kMaxAddresses = 1024;

  // Whether an attempt from this address is refused now without comparing.
  bool isHeldBack(const QString& address) const;
  // A wrong password was compared for this address.
  void recordFailure(const QString& address);
  void recordSuccess(const QString& address);

  // Reserves the next turn to compare a password from this address: the moment it
  // may be compared, or none when the address already has its share waiting.
  // Every reserved turn is ended with endTurn, compared or not.
  std::optional<Clock::Monotonic> reserveTurn(const QString& address);
  void endTurn(const QString& address);

  std::size_t trackedAddresses() const { return byAddress_.size(); }

 private:
  struct Record {
    int failures = 0;
    int waiting = 0;  // reserved turns not ended yet
    Clock::Monotonic heldUntil{};
    Clock::Monotonic lastSeen{};
  };

  Record& recordFor(const QString& address, Clock::Monotonic now);

  std::map<QString, Record> byAddress_;
  Clock::Monotonic nextTurn_{};
};

}  // namespace glidex
