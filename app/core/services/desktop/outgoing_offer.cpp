#include "app/core/services/desktop/outgoing_offer.h"

#include <utility>

namespace glidex {

OutgoingOffer::OutgoingOffer(ClientPtr client, std::chrono::milliseconds timeout) : client_(std::move(client)) {
  timeout_.setSingleShot(true);
  QObject::connect(&timeout_, &QTimer::timeout, &timeout_, [this] { complete(Answer::NoAnswer); });
  timeout_.start(timeout);
}

void OutgoingOffer::complete(Answer answer) {
  if (answer_) return;
  answer_ = answer;
  timeout_.stop();
  // Resumed from the loop, never inside the handler of the message that answered.
  QTimer::singleShot(0, &timeout_, [this] {
    if (auto waiter = std::exchange(waiter_, {})) waiter.resume();
  });
}

}  // namespace glidex
