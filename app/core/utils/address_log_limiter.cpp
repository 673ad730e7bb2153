#include "app/core/utils/address_log_limiter.h"

#include <algorithm>

namespace glidex {

void AddressLogLimiter::write(Logger::Level level, const QString& address, const QString& line) {
  if (allows(address)) log_.log(level, line);
}

bool AddressLogLimiter::allows(const QString& address) {
  const auto now = Clock::monotonicNow();
  auto it = windows_.find(address);
  if (it != windows_.end() && now - it->second.started >= kWindow) {
    end(it->first, it->second);
    windows_.erase(it);
    it = windows_.end();
  }
  if (it == windows_.end()) {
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
}

void AddressLogLimiter::end(const QString& address, const Window& window) const {
  if (window.dropped == 0) return;
  log_.warning(QStringLiteral("Dropped %1 log lines about unauthenticated connections from %2")
                   .arg(window.dropped)
                   .arg(address));
}

}  // namespace glidex
