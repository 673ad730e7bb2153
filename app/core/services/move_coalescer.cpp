#include "app/core/services/move_coalescer.h"

#include <cmath>
#include <coroutine>
#include <deque>
#include <exception>
#include <utility>

#include "engine/state/detached_task.h"
#include "engine/state/uncaught_errors.h"

namespace glidex {
namespace {

// A call waiting for the moves before it, with the moves that came after it
// (up to the next waiting call).
struct Barrier {
  MoveCoalescer::Call call;
  double afterX = 0;
  double afterY = 0;
  std::exception_ptr failure;
  bool done = false;
  std::coroutine_handle<> waiter;

  void complete() {
    done = true;
    if (auto w = std::exchange(waiter, nullptr)) w.resume();
  }
};

// Holds a plain pointer: the waiting frame keeps the barrier alive, and GCC 12
// mishandles awaiters with non-trivial destructors in co_await expressions.
struct BarrierAwaiter {
  Barrier* barrier;
  bool await_ready() const noexcept { return barrier->done; }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { barrier->waiter = waiter; }
  void await_resume() const noexcept {}
};

QCoro::Task<> awaitBarrier(std::shared_ptr<Barrier> barrier) {
  BarrierAwaiter awaiter{barrier.get()};
  co_await awaiter;
  if (barrier->failure) std::rethrow_exception(barrier->failure);
}

bool withinLimit(double sum) { return std::isfinite(sum) && std::fabs(sum) < MoveCoalescer::kMaxPendingPixels; }

}  // namespace

struct MoveCoalescer::State {
  Sender sender;
  // Moves before the first waiting call; these are what the drain sends.
  double pendingX = 0;
  double pendingY = 0;
  std::deque<std::shared_ptr<Barrier>> barriers;
  bool inFlight = false;
};

MoveCoalescer::MoveCoalescer(Sender sender) : state_(std::make_shared<State>()) { state_->sender = std::move(sender); }

// A running drain keeps the state alive through its own reference.
MoveCoalescer::~MoveCoalescer() = default;

void MoveCoalescer::add(double dx, double dy) {
  State& s = *state_;
  // Moves after a waiting call belong behind it.
  double& sumX = s.barriers.empty() ? s.pendingX : s.barriers.back()->afterX;
  double& sumY = s.barriers.empty() ? s.pendingY : s.barriers.back()->afterY;
  const double nextX = sumX + dx;
  const double nextY = sumY + dy;
  // Checked on the sums, so one bad move never poisons them or spins the drain.
  if (!std::isfinite(dx) || !std::isfinite(dy) || !withinLimit(nextX) || !withinLimit(nextY)) return;
  sumX = nextX;
  sumY = nextY;
  if (!s.inFlight) engine::startDetached(drain(state_));
}

QCoro::Task<> MoveCoalescer::afterMoves(Call call) {
  // Not a coroutine itself: with nothing in flight the call's own task is the answer.
  if (!state_->inFlight) return call();
  auto barrier = std::make_shared<Barrier>();
  barrier->call = std::move(call);
  state_->barriers.push_back(barrier);
  return awaitBarrier(std::move(barrier));
}

double MoveCoalescer::pendingX() const {
  double sum = state_->pendingX;
  for (const auto& b : state_->barriers) sum += b->afterX;
  return sum;
}

double MoveCoalescer::pendingY() const {
  double sum = state_->pendingY;
  for (const auto& b : state_->barriers) sum += b->afterY;
  return sum;
}

bool MoveCoalescer::draining() const { return state_->inFlight; }

QCoro::Task<> MoveCoalescer::drain(std::shared_ptr<State> state) {
  // Set before the first wait, so a second add never starts a second drain.
  state->inFlight = true;
  for (;;) {
    const double tx = std::trunc(state->pendingX);
    const double ty = std::trunc(state->pendingY);
    if (tx != 0 || ty != 0) {
      state->pendingX -= tx;
      state->pendingY -= ty;
      try {
        co_await state->sender(tx, ty);
      } catch (...) {
        engine::reportUncaughtError(std::current_exception());
      }
      continue;
    }
    if (state->barriers.empty()) break;

    // Everything before the waiting call is out (fractions carry on); the moves
    // after it join the sums but are sent only once the call has finished.
    const std::shared_ptr<Barrier> barrier = state->barriers.front();
    state->barriers.pop_front();
    state->pendingX += barrier->afterX;
    state->pendingY += barrier->afterY;
    try {
      co_await barrier->call();
    } catch (...) {
      barrier->failure = std::current_exception();
    }
    barrier->complete();
  }
  state->inFlight = false;
}

}  // namespace glidex
