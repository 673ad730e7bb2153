#pragma once

#include <coroutine>
#include <cstdint>
#include <map>
#include <set>

namespace glidex {

// Lets a phone's messages pass a stretch that may wait (the accessibility prompt
// and the start of their handler) one at a time, in the order they took their
// turn, so a later command can never overtake an earlier one that waits.
//
//   TurnQueue::Turn turn(client->turns);   // taken in arrival order
//   co_await turn.ready();                 // every earlier turn has ended
//   ...
//   turn.end();                            // or when the turn goes out of scope
class TurnQueue {
 public:
  class Turn {
   public:
    explicit Turn(TurnQueue& queue) : queue_(&queue), ticket_(queue.issued_++) {}
    ~Turn() { end(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    struct Awaiter {
      TurnQueue* queue;
      std::uint64_t ticket;
      bool await_ready() const noexcept { return queue->current_ == ticket; }
      void await_suspend(std::coroutine_handle<> waiting) { queue->waiting_[ticket] = waiting; }
      void await_resume() const noexcept {}
    };
    Awaiter ready() const { return {queue_, ticket_}; }
    // Lets the next turn go; only the first call counts.
    void end();

   private:
    TurnQueue* queue_;
    std::uint64_t ticket_;
    bool ended_ = false;
  };

  TurnQueue() = default;
  TurnQueue(const TurnQueue&) = delete;
  TurnQueue& operator=(const TurnQueue&) = delete;

 private:
  void finish(std::uint64_t ticket);

  std::uint64_t issued_ = 0;
  std::uint64_t current_ = 0;
  // Turns that wait for theirs, by ticket. Each holds its phone, so the queue outlives them.
  std::map<std::uint64_t, std::coroutine_handle<>> waiting_;
  // Turns that ended before theirs came (a handler torn down while it waited).
  std::set<std::uint64_t> endedEarly_;
};

}  // namespace glidex
