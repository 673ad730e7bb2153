/*
 * Grants password comparisons in ticket order, at most one per interval. enqueue puts a
 * placeholder into line_. Awaiting ready() either takes the turn at once, when it is first in line
 * and the pacer is idle, or stores its handle and awaiter. When the pacer times out or an attempt
 * is withdrawn, grantNext resumes the front waiter with true, through a queued call on context_.
 */
#include "app/core/services/desktop/password_turns.h"

#include <QMetaObject>

namespace glidex {

PasswordTurns::PasswordTurns(std::chrono::milliseconds interval)
    : interval_(interval), context_(std::make_unique<QObject>()) {
  pacer_.setSingleShot(true);
  QObject::connect(&pacer_, &QTimer::timeout, context_.get(), [this] { grantNext(); });
}

PasswordTurns::Ticket PasswordTurns::enqueue() {
  // Tickets only increase, so the map's key order is the order of arrival.
  const Ticket ticket = issued_++;
  line_.emplace(ticket, Waiting{});
  return ticket;
}

void PasswordTurns::withdraw(Ticket ticket) {
  const auto it = line_.find(ticket);
  if (it == line_.end()) return;
  const Waiting waiting = it->second;
  line_.erase(it);
  // Only an attempt that is already suspended is resumed (with false). Removing the front attempt
  // can let the next one go at once.
  if (waiting.handle) resume(waiting, false);
  grantNext();
}

bool PasswordTurns::Awaiter::await_ready() {
  auto& line = turns_->line_;
  const auto it = line.find(ticket_);
  if (it == line.end()) return true;  // withdrawn before it was awaited
  if (it != line.begin() || turns_->pacer_.isActive()) return false;
  line.erase(it);
  // Taking the turn starts the pacer, so the next attempt waits a full interval.
  turns_->pacer_.start(turns_->interval_);
  granted_ = true;
  return true;
}

void PasswordTurns::Awaiter::await_suspend(std::coroutine_handle<> waiting) {
  // Replaces the placeholder that enqueue left, keeping the attempt's place in line.
  turns_->line_[ticket_] = Waiting{waiting, this};
}

void PasswordTurns::grantNext() {
  if (pacer_.isActive() || line_.empty()) return;
  const auto first = line_.begin();
  // Not awaited yet: its await takes the turn.
  if (!first->second.handle) return;
  const Waiting waiting = first->second;
  line_.erase(first);
  // The pacer is started before the resume is queued, so the granted attempt's interval already
  // counts.
  pacer_.start(interval_);
  resume(waiting, true);
}

void PasswordTurns::resume(const Waiting& waiting, bool granted) {
  waiting.awaiter->granted_ = granted;
  QMetaObject::invokeMethod(
      context_.get(), [handle = waiting.handle] { handle.resume(); }, Qt::QueuedConnection);
}

}  // namespace glidex
