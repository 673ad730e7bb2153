#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>

#include "app/core/services/desktop/password_turns.h"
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
// has been), so one address cannot fill the line. An attempt whose connection
// leaves before it is compared gives its turn back and counts as a wrong password,
// so leaving does not make guessing cheaper. Phones see only the usual "auth_failed".
class AuthThrottle {
 public:
  using Ticket = PasswordTurns::Ticket;

  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kFirstDelay{1};
  static constexpr std::chrono::seconds kLongestDelay{60};
  static constexpr std::chrono::milliseconds kComparisonInterval{100};
  // Addresses come from the network: the record is bounded, the stalest going
  // first; an address with attempts waiting is kept until they end.
  static constexpr std::size_t kMaxAddresses = 1024;

  // Whether an attempt from this address is refused now without comparing.
  bool isHeldBack(const QString& address) const;
  // A wrong password was compared for this address.
  void recordFailure(const QString& address);
  void recordSuccess(const QString& address);

  // Takes a place in the line to compare a password from this address; none when
  // the address already has its share waiting. Await turn() on it at once; every
  // reserved turn is ended with endTurn (or withdraw), compared or not.
  std::optional<Ticket> reserveTurn(const QString& address);
  // Resumes with true when the password may be compared, false when withdrawn.
  PasswordTurns::Awaiter turn(Ticket ticket) { return turns_.ready(ticket); }
  void endTurn(Ticket ticket);
  // The attempt's connection left before its password was compared: the turn goes
  // back and the attempt counts as a wrong password. Nothing once the turn has ended.
  void withdraw(Ticket ticket);

  std::size_t trackedAddresses() const { return byAddress_.size(); }
  std::size_t waitingTurns() const { return turns_.waiting(); }

 private:
  struct Record {
    int failures = 0;
    int waiting = 0;  // reserved turns not ended yet
    Clock::Monotonic heldUntil{};
    Clock::Monotonic lastSeen{};
  };

  Record& recordFor(const QString& address, Clock::Monotonic now);

  std::map<QString, Record> byAddress_;
  // The address of every reserved turn not ended yet.
  std::map<Ticket, QString> reserved_;
  PasswordTurns turns_{kComparisonInterval};
};

}  // namespace glidex
