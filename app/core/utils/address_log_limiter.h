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
class AddressLogLimiter {
 public:
  static constexpr int kLinesPerWindow = 10;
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

  void end(const QString& address, const Window& window) const;

  const Logger& log_;
  std::map<QString, Window> windows_;
};

}  // namespace glidex
