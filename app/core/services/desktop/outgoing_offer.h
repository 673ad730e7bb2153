#pragma once

#include <QTimer>
#include <chrono>
#include <coroutine>
#include <optional>

#include "app/core/services/desktop/connected_client.h"

namespace glidex {

// A file the desktop has offered to one phone, waiting for that phone's answer.
// Only the phone it went to can answer it; its disconnection or the time-out ends it too.
class OutgoingOffer {
 public:
  enum class Answer { Accepted, Declined, NoAnswer, Disconnected };

  OutgoingOffer(ClientPtr client, std::chrono::milliseconds timeout);
  OutgoingOffer(const OutgoingOffer&) = delete;
  OutgoingOffer& operator=(const OutgoingOffer&) = delete;

  const ClientPtr& client() const { return client_; }
  bool waiting() const { return !answer_.has_value(); }
  // The first answer counts; later ones change nothing.
  void complete(Answer answer);

  // co_await offer.answer(): resumes from the event loop once the offer is answered.
  struct Awaiter {
    OutgoingOffer* offer;  // plain pointer: the waiting frame keeps the offer alive
    bool await_ready() const noexcept { return offer->answer_.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { offer->waiter_ = waiter; }
    Answer await_resume() const noexcept { return offer->answer_.value_or(Answer::NoAnswer); }
  };
  Awaiter answer() { return Awaiter{this}; }

 private:
  ClientPtr client_;
  std::optional<Answer> answer_;
  std::coroutine_handle<> waiter_;
  QTimer timeout_;
};

}  // namespace glidex
