#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace glidex {

// Sums relative pointer moves and sends them as whole pixels, one call at a time.
// Moves that arrive while a send is outstanding go out together in the next send;
// fractions below one pixel stay pending for later moves.
//
// Presses, releases and absolute moves go through afterMoves, which orders them
// with the moves: every move added before such a call is sent first, the call
// follows, and moves added after it wait until it has finished.
class MoveCoalescer {
 public:
  using Sender = std::function<QCoro::Task<>(double dx, double dy)>;
  using Call = std::function<QCoro::Task<>()>;

  // Sums beyond this size are dropped: past it a double no longer holds every
  // whole number, so neither side could carry the fractions.
  static constexpr double kMaxPendingPixels = 9007199254740992.0;  // 2^53

  explicit MoveCoalescer(Sender sender);
  ~MoveCoalescer();
  MoveCoalescer(const MoveCoalescer&) = delete;
  MoveCoalescer& operator=(const MoveCoalescer&) = delete;

  // Never waits. Starts a drain unless one is running (which picks the sums up).
  // A move that is not finite, or that would take a sum past the limit, is dropped.
  void add(double dx, double dy);

  // Makes the call once the moves added before now have been sent; with no drain
  // running it is made at once. Its failure reaches the caller.
  QCoro::Task<> afterMoves(Call call);

  // The sums not sent yet, whichever side of a waiting call they are on.
  double pendingX() const;
  double pendingY() const;
  bool draining() const;

 private:
  struct State;
  static QCoro::Task<> drain(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace glidex
