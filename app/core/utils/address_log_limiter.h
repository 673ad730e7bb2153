#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <map>

#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

namespace glidex {

// Log lines that anyone on the network can cause (connections that have not
// authenticated), limited per remote address: kLinesPerWindow lines in a window of
// kWindow, then nothing until the window ends, when one line says how many were dropped.
//
// Addresses are many on a network, so the lines are limited across all of them
// too: kLinesPerWindowInAll in a window of kWindow, the per-address counts of
// dropped lines included, then nothing until that window ends, when one line says
// how many more were dropped.
class AddressLogLimiter {
 public:
  static constexpr int kLinesPerWindow = 10;
  static constexpr int kLinesPerWindowInAll = 100;
  static constexpr std::chrono::seconds kWindow{60};
  // Addresses come from the network: past this many, the oldest window is closed early.
  static constexpr std::size_t kMaxAddresses = 1024;

  explicit AddressLogLimiter(const Logger& log) : log_(log) {}

  void write(Logger::Level level, const QString& address, const QString& line);
  // Counts one line about the address: true when it is to be written, false when dropped.
  bool allows(const QString& address);
  // Ends every window that has run out, writing the count of its dropped lines.
  void endExpiredWindows();

  std::size_t trackedAddresses() const { return windows_.size(); }

 private:
  struct Window {
    Clock::Monotonic started{};
    int written = 0;
    long long dropped = 0;
  };

  void end(const QString& address, const Window& window);
  // Counts one line against the bound across all addresses: true when it may be written.
  bool allowsInAll(Clock::Monotonic now, long long lines);
  void endWindowInAllIfExpired(Clock::Monotonic now);

  const Logger& log_;
  std::map<QString, Window> windows_;
  // Zero lines written: no window across addresses is open.
  Window all_;
};

}  // namespace glidex
