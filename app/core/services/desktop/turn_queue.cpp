#include "app/core/services/desktop/turn_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace glidex {

void TurnQueue::Turn::end() {
  if (ended_) return;
  ended_ = true;
  queue_->finish(ticket_);
}

void TurnQueue::finish(std::uint64_t ticket) {
  if (ticket != current_) {
    waiting_.erase(ticket);
    endedEarly_.insert(ticket);
    return;
  }
  ++current_;
  while (endedEarly_.erase(current_) > 0) ++current_;
  const auto next = waiting_.find(current_);
  if (next == waiting_.end()) return;
  const std::coroutine_handle<> waiting = next->second;
  waiting_.erase(next);
  // Resumed from the event loop, not from inside the turn that ends: a long queue
  // must not nest one resumption inside another.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
}

}  // namespace glidex
