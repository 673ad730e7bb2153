#include "app/core/services/desktop/waiting_places.h"

#include <algorithm>
#include <utility>

namespace glidex {

int WaitingPlaces::heldBy(const QString& address) const {
  const auto it = countByAddress_.find(address);
  return it == countByAddress_.end() ? 0 : it->second;
}

std::optional<QString> WaitingPlaces::largestHolder() const {
  std::optional<QString> largest;
  int most = 0;
  // In arrival order: among addresses holding as many, the one with the oldest place wins.
  for (const auto& [place, holder] : held_) {
    const int count = heldBy(holder.address);
    if (count > most) {
      most = count;
      largest = holder.address;
    }
  }
  return largest;
}

WaitingPlaces::Taken WaitingPlaces::take(const QString& address, Close close) {
  Taken taken;
  const int own = heldBy(address);
  if (own >= perAddress_) {
    taken.addressFull = true;
    return taken;
  }
  if (held() >= places_) {
    const auto largest = largestHolder();
    // Moving a place must leave the newcomer's address holding no more than the
    // largest holder keeps, or two crowds would take places from each other in turn.
    if (!largest || own + 1 >= heldBy(*largest)) return taken;
    const auto oldest = std::find_if(held_.begin(), held_.end(),
                                     [&](const auto& entry) { return entry.second.address == *largest; });
    Close closeOldest = std::move(oldest->second.close);
    release(oldest->first);
    taken.displaced = *largest;
    // After the books are straight: closing may run code that frees places.
    if (closeOldest) closeOldest();
  }
  const Place place = issued_++;
  held_.emplace(place, Holder{address, std::move(close)});
  ++countByAddress_[address];
  taken.place = place;
  return taken;
}

void WaitingPlaces::release(Place place) {
  const auto it = held_.find(place);
  if (it == held_.end()) return;
  const auto count = countByAddress_.find(it->second.address);
  if (count != countByAddress_.end() && --count->second <= 0) countByAddress_.erase(count);
  held_.erase(it);
}

}  // namespace glidex
