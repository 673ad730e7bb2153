/*
 * Keeps AuthThrottle's per-address records and the table of reserved turns. recordFor is the
 * single place that creates or touches a record, making room in a full table by evicting the least
 * recently seen idle address. Failures set a doubling hold. A record with no failures and no
 * waiting turns is dropped by recordSuccess or endTurn. reserved_ maps each ticket from turns_
 * back to its address, so endTurn and withdraw can find the record.
 */
#include "app/core/services/desktop/auth_throttle.h"

#include <algorithm>

namespace glidex {

bool AuthThrottle::isHeldBack(const QString& address) const {
  const auto it = byAddress_.find(address);
  return it != byAddress_.end() && Clock::monotonicNow() < it->second.heldUntil;
}

AuthThrottle::Record& AuthThrottle::recordFor(const QString& address, Clock::Monotonic now) {
  // The scan is linear over the table and runs only when a new address arrives at a full one.
  if (!byAddress_.contains(address) && byAddress_.size() >= kMaxAddresses) {
    // A record with turns waiting holds their count: dropping it would lose them.
    // Turns are bounded by connections, so the table can outgrow its bound only by those.
    auto stalest = byAddress_.end();
    for (auto it = byAddress_.begin(); it != byAddress_.end(); ++it) {
      if (it->second.waiting > 0) continue;
      if (stalest == byAddress_.end() || it->second.lastSeen < stalest->second.lastSeen) stalest = it;
    }
    if (stalest != byAddress_.end()) byAddress_.erase(stalest);
  }
  Record& record = byAddress_[address];
  record.lastSeen = now;
  return record;
}

void AuthThrottle::recordFailure(const QString& address) {
  const auto now = Clock::monotonicNow();
  Record& record = recordFor(address, now);
  record.failures = std::min(record.failures + 1, kFreeFailures + 16);  // 2^16 s is far past the cap
  if (record.failures < kFreeFailures) return;
  // With kFreeFailures 5, the 5th failure holds 1 s, the 6th 2 s, the 7th 4 s, and from the 11th
  // (64 s) the hold is capped at 60 s.
  const auto doubled = kFirstDelay * (std::int64_t{1} << (record.failures - kFreeFailures));
  record.heldUntil = now + std::min<std::chrono::seconds>(doubled, kLongestDelay);
}

void AuthThrottle::recordSuccess(const QString& address) {
  const auto it = byAddress_.find(address);
  if (it == byAddress_.end()) return;
  // Turns still waiting keep the record until they end.
  if (it->second.waiting > 0) {
    it->second.failures = 0;
    it->second.heldUntil = {};
  } else {
    byAddress_.erase(it);
  }
}

std::optional<AuthThrottle::Ticket> AuthThrottle::reserveTurn(const QString& address) {
  Record& record = recordFor(address, Clock::monotonicNow());
  // Example: an address with 2 failures may have 3 turns waiting; at 5 or more failures its share
  // is 1.
  const int share = std::max(1, kFreeFailures - record.failures);
  if (record.waiting >= share) return std::nullopt;
  ++record.waiting;
  const Ticket ticket = turns_.enqueue();
  reserved_.emplace(ticket, address);
  return ticket;
}

void AuthThrottle::endTurn(Ticket ticket) {
  const auto reserved = reserved_.find(ticket);
  if (reserved == reserved_.end()) return;
  const QString address = reserved->second;
  reserved_.erase(reserved);
  turns_.withdraw(ticket);
  const auto it = byAddress_.find(address);
  if (it == byAddress_.end()) return;
  it->second.waiting = std::max(0, it->second.waiting - 1);
  if (it->second.waiting == 0 && it->second.failures == 0) byAddress_.erase(it);
}

void AuthThrottle::withdraw(Ticket ticket) {
  const auto reserved = reserved_.find(ticket);
  if (reserved == reserved_.end()) return;
  // Counted before endTurn, while the record still has this waiting turn, so recordFor neither
  // evicts it nor creates it afresh. Afterwards its failures keep endTurn from erasing it.
  recordFailure(reserved->second);
  endTurn(ticket);
}

}  // namespace glidex
