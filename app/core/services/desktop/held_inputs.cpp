#include "app/core/services/desktop/held_inputs.h"

#include <algorithm>

namespace glidex {
namespace {
bool holdsSlot(const std::vector<HeldInputs::Hold>& holds, const QString& slot) {
  return std::any_of(holds.begin(), holds.end(), [&](const HeldInputs::Hold& h) { return h.slot == slot; });
}
}  // namespace

void HeldInputs::hold(const QString& clientId, const QString& slot, const QString& name) {
  auto& holds = byClient_[clientId];
  if (!holdsSlot(holds, slot)) holds.push_back({slot, name});
}

void HeldInputs::releaseEverywhere(const QString& slot) {
  for (auto it = byClient_.begin(); it != byClient_.end();) {
    std::erase_if(it->second, [&](const Hold& h) { return h.slot == slot; });
    it = it->second.empty() ? byClient_.erase(it) : std::next(it);
  }
}

bool HeldInputs::isHeld(const QString& slot) const {
  return std::any_of(byClient_.begin(), byClient_.end(),
                     [&](const auto& entry) { return holdsSlot(entry.second, slot); });
}

std::vector<HeldInputs::Hold> HeldInputs::releaseClient(const QString& clientId) {
  if (std::find(released_.begin(), released_.end(), clientId) == released_.end()) {
    released_.push_back(clientId);
    if (released_.size() > kReleasedMemory) released_.pop_front();
  }
  auto node = byClient_.extract(clientId);
  if (node.empty()) return {};
  std::vector<Hold> toRelease;
  for (auto& h : node.mapped()) {
    if (!isHeld(h.slot)) toRelease.push_back(std::move(h));
  }
  return toRelease;
}

bool HeldInputs::wasReleased(const QString& clientId) const {
  return std::find(released_.begin(), released_.end(), clientId) != released_.end();
}

}  // namespace glidex
