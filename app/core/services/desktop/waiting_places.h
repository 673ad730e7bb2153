#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace glidex {

// The places of connections that have not authenticated yet (front step, upgrade,
// keying, password), at most `places` in all and `perAddress` from one address.
//
// When every place is taken, a newcomer whose address holds at least two fewer
// places than the largest holder takes the place of that holder's oldest
// connection, which is closed. So a crowd from a few addresses cannot keep a phone
// from another address out; only as many addresses as there are places, holding
// one each, can.
class WaitingPlaces {
 public:
  using Place = std::uint64_t;  // in arrival order
  // Closes the connection whose place another connection took.
  using Close = std::function<void()>;

  struct Taken {
    std::optional<Place> place;  // none: refused
    bool addressFull = false;    // refused because the address holds its share
    // The address whose oldest connection gave its place up for this one.
    std::optional<QString> displaced;
  };

  WaitingPlaces(int places, int perAddress) : places_(places), perAddress_(perAddress) {}

  Taken take(const QString& address, Close close);
  // Frees the place; nothing when it is free already.
  void release(Place place);

  int held() const { return static_cast<int>(held_.size()); }
  int heldBy(const QString& address) const;

 private:
  struct Holder {
    QString address;
    Close close;
  };

  // The address holding the most places (the one with the oldest place among equals).
  std::optional<QString> largestHolder() const;

  int places_;
  int perAddress_;
  Place issued_ = 0;
  std::map<Place, Holder> held_;
  std::map<QString, int> countByAddress_;
};

}  // namespace glidex
