/*
 * Limits log lines per remote address and across all addresses. Each window opens at its first
 * line and ends when a later call finds it at least kWindow old. A window that ends with drops
 * writes one warning, and that warning itself counts against the bound across addresses.
 * endExpiredWindows sweeps the windows of addresses that have stopped logging, since allows only
 * closes the window of the address it is given and the one across all.
 */
#include "app/core/utils/address_log_limiter.h"

#include <algorithm>

namespace glidex {

void AddressLogLimiter::write(Logger::Level level, const QString& address, const QString& line) {
  if (allows(address)) log_.log(level, line);
}

bool AddressLogLimiter::allows(const QString& address) {
  const auto now = Clock::monotonicNow();
  endWindowInAllIfExpired(now);
  auto it = windows_.find(address);
  // A window at least kWindow old is closed before counting, so its drop count is written before
  // the new window's first line.
  if (it != windows_.end() && now - it->second.started >= kWindow) {
    end(it->first, it->second);
    windows_.erase(it);
    it = windows_.end();
  }
  if (it == windows_.end()) {
    // At kMaxAddresses, the window that started earliest is reported and evicted; std::map has no
    // age order, so this is a linear scan.
    if (windows_.size() >= kMaxAddresses) {
      const auto oldest = std::min_element(windows_.begin(), windows_.end(), [](const auto& a, const auto& b) {
        return a.second.started < b.second.started;
      });
      end(oldest->first, oldest->second);
      windows_.erase(oldest);
    }
    it = windows_.emplace(address, Window{now, 0, 0}).first;
  }
  Window& window = it->second;
  if (window.written >= kLinesPerWindow) {
    ++window.dropped;
    return false;
  }
  // Dropped across addresses, it does not use the address's share.
  if (!allowsInAll(now, 1)) return false;
  ++window.written;
  return true;
}

void AddressLogLimiter::endExpiredWindows() {
  const auto now = Clock::monotonicNow();
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now - it->second.started < kWindow) {
      ++it;
      continue;
    }
    end(it->first, it->second);
    it = windows_.erase(it);
  }
  // The window across addresses closes last, so per-address counts that were refused above, and so
  // added to all_.dropped, still reach its summary.
  endWindowInAllIfExpired(now);
}

void AddressLogLimiter::end(const QString& address, const Window& window) {
  if (window.dropped == 0) return;
  // The count is itself a line: past the bound, it joins the count across addresses.
  if (!allowsInAll(Clock::monotonicNow(), window.dropped)) return;
  log_.warning(QStringLiteral("Dropped %1 log lines about unauthenticated connections from %2")
                   .arg(window.dropped)
                   .arg(address));
}

bool AddressLogLimiter::allowsInAll(Clock::Monotonic now, long long lines) {
  // Opening the window at its first line means a quiet period keeps no window open.
  if (all_.written == 0) all_.started = now;
  if (all_.written >= kLinesPerWindowInAll) {
    all_.dropped += lines;
    return false;
  }
  ++all_.written;
  return true;
}

void AddressLogLimiter::endWindowInAllIfExpired(Clock::Monotonic now) {
  if (all_.written == 0 || now - all_.started < kWindow) return;
  if (all_.dropped > 0) {
    log_.warning(QStringLiteral("Dropped %1 more log lines about unauthenticated connections: too many from all "
                                "addresses together")
                     .arg(all_.dropped));
  }
  all_ = Window{};
}

}  // namespace glidex
