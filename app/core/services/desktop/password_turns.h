#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace glidex {

// Lets passwords be compared at most once per interval across all connections, in
// the order their attempts arrived. An attempt withdrawn while it waits (its
// connection left) gives its place back at once: the ones behind it move up.
//
//   const auto ticket = turns.enqueue();
//   if (!co_await turns.ready(ticket)) co_return;   // withdrawn
//   ...compare...
class PasswordTurns {
 public:
  using Ticket = std::uint64_t;

  explicit PasswordTurns(std::chrono::milliseconds interval);
  PasswordTurns(const PasswordTurns&) = delete;
  PasswordTurns& operator=(const PasswordTurns&) = delete;

  // Takes a place at the back of the line; await ready() on it at once.
  Ticket enqueue();
  // Takes a waiting attempt out of the line; its waiter resumes with false. Does
  // nothing once its turn has come.
  void withdraw(Ticket ticket);
  std::size_t waiting() const { return line_.size(); }

  class Awaiter {
   public:
    Awaiter(PasswordTurns& turns, Ticket ticket) : turns_(&turns), ticket_(ticket) {}
    bool await_ready();
    void await_suspend(std::coroutine_handle<> waiting);
    // True when the turn came, false when the attempt was withdrawn.
    bool await_resume() const noexcept { return granted_; }

   private:
    friend class PasswordTurns;
    PasswordTurns* turns_;
    Ticket ticket_;
    bool granted_ = false;
  };
  Awaiter ready(Ticket ticket) { return {*this, ticket}; }

 private:
  struct Waiting {
    std::coroutine_handle<> handle;  // none until awaited
    Awaiter* awaiter = nullptr;
  };

  // Gives the first attempt its turn when it waits and none came within the interval.
  void grantNext();
  // Resumes a waiter from the event loop, not from inside the call that decided it.
  void resume(const Waiting& waiting, bool granted);

  std::chrono::milliseconds interval_;
  Ticket issued_ = 0;
  std::map<Ticket, Waiting> line_;
  // Receives queued resumptions, so none reaches a waiter after the line is gone.
  std::unique_ptr<QObject> context_;
  // Runs for one interval after each turn.
  QTimer pacer_;
};

}  // namespace glidex
