/*
 * Keeps, per client id, a list of held slots with no duplicates, plus a queue of departed client
 * ids capped at 64. hold and releaseEverywhere edit the map. forgetClient moves a client out of
 * the map and into the queue, which wasReleased searches.
 */
#include "app/core/services/desktop/held_inputs.h"

#include <algorithm>

namespace glidex {
namespace {
bool holdsSlot(const std::vector<QString>& held, const QString& slot) {
  return std::find(held.begin(), held.end(), slot) != held.end();
}
}  // namespace

void HeldInputs::hold(const QString& clientId, const QString& slot) {
  auto& held = byClient_[clientId];
  if (!holdsSlot(held, slot)) held.push_back(slot);
}

void HeldInputs::releaseEverywhere(const QString& slot) {
  for (auto it = byClient_.begin(); it != byClient_.end();) {
    std::erase(it->second, slot);
    // erase returns the next entry. A client whose last slot just went is removed, so the map
    // never keeps empty lists.
    it = it->second.empty() ? byClient_.erase(it) : std::next(it);
  }
}

bool HeldInputs::isHeld(const QString& slot) const {
  return std::any_of(byClient_.begin(), byClient_.end(),
                     [&](const auto& entry) { return holdsSlot(entry.second, slot); });
}

void HeldInputs::forgetClient(const QString& clientId) {
  // An id already remembered is not queued twice. Past 64 ids, the oldest goes, and wasReleased
  // turns false for it.
  if (std::find(released_.begin(), released_.end(), clientId) == released_.end()) {
    released_.push_back(clientId);
    if (released_.size() > kReleasedMemory) released_.pop_front();
  }
  byClient_.erase(clientId);
}

bool HeldInputs::wasReleased(const QString& clientId) const {
  return std::find(released_.begin(), released_.end(), clientId) != released_.end();
}

}  // namespace glidex
