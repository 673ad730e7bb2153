#include "app/core/services/desktop/unfinished_messages.h"

#include <algorithm>

namespace glidex {

void UnfinishedMessages::set(const QString& connection, qint64 bytes) {
  const auto it = held_.find(connection);
  const qint64 before = it == held_.end() ? 0 : it->second;
  total_ += bytes - before;
  if (bytes > 0) {
    held_[connection] = bytes;
  } else if (it != held_.end()) {
    held_.erase(it);
  }
}

std::optional<QString> UnfinishedMessages::largestPastBound() const {
  if (total_ <= bound_ || held_.empty()) return std::nullopt;
  const auto largest =
      std::max_element(held_.begin(), held_.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return largest->first;
}

}  // namespace glidex
