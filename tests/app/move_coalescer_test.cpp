/*
 * Drives MoveCoalescer against a scripted host whose calls stay open until the test answers them,
 * so each test decides exactly when an in-flight move or call completes. FakeHost logs each move
 * or named call as it is made and parks it in a queue of HeldAnswer records; answer() resumes the
 * oldest parked coroutine. track() runs a task made by afterMoves in the background and records
 * whether it finished and with what error. The tests cover truncation of summed moves, batching
 * behind an outstanding call, ordering around waiting calls, failure reporting and rejection of
 * out-of-range input.
 */
#include "app/core/services/move_coalescer.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/state/detached_task.h"
#include "engine/state/uncaught_errors.h"

namespace glidex {
namespace {

// One call to the host that has not been answered yet.
struct HeldAnswer {
  bool answered = false;
  std::coroutine_handle<> waiter;
};

struct HeldAnswerAwaiter {
  HeldAnswer* answer;
  // A record that is already answered (holdAnswers off) skips suspension, so the host call runs to
  // its end inside the caller.
  bool await_ready() const noexcept { return answer->answered; }
  // The handle is kept until answer() resumes it; each record is awaited by one coroutine.
  void await_suspend(std::coroutine_handle<> h) noexcept { answer->waiter = h; }
  void await_resume() const noexcept {}
};

// The host as the coalescer sees it: every call is logged when it is made
// ("move 2 0", "mouseDown") and waits until the test answers it, oldest first.
class FakeHost {
 public:
  bool holdAnswers = true;
  std::vector<std::string> log;

  QCoro::Task<> send(double dx, double dy) {
    log.push_back("move " + number(dx) + " " + number(dy));
    co_await held();
    // The failure check comes after the answer, so failMoves is read when the test answers the
    // move, not when the move was sent.
    if (failMoves) throw std::runtime_error("move failed");
  }
  QCoro::Task<> call(std::string method, bool fail = false) {
    log.push_back(method);
    co_await held();
    if (fail) throw std::runtime_error(method + " failed");
  }
  // Answers the oldest open call; false when none is open.
  bool answer() {
    if (open_.empty()) return false;
    auto next = open_.front();
    open_.pop_front();
    next->answered = true;
    // exchange clears the stored handle before resuming, so the record never keeps a handle to a
    // coroutine that may already have finished.
    if (auto w = std::exchange(next->waiter, nullptr)) w.resume();
    return true;
  }
  void answerAll() {
    while (answer()) {
    }
  }
  std::size_t openCalls() const { return open_.size(); }
  bool failMoves = false;

 private:
  QCoro::Task<> held() {
    // The record is shared between the open queue and this frame, so it stays alive until both
    // have let go of it.
    auto answer = std::make_shared<HeldAnswer>();
    answer->answered = !holdAnswers;
    // With answers not held nothing is queued, and answer() returns false at once.
    if (holdAnswers) open_.push_back(answer);
    HeldAnswerAwaiter awaiter{answer.get()};
    co_await awaiter;
  }
  // Trims std::to_string's six decimals: 2.0 prints as "2.000000", the zeros go to leave "2.",
  // then the dot goes, giving "2"; -1.5 gives "-1.5".
  static std::string number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  }
  std::deque<std::shared_ptr<HeldAnswer>> open_;
};

// What became of a call made through afterMoves.
struct Outcome {
  bool finished = false;
  std::string error;
};

std::shared_ptr<Outcome> track(QCoro::Task<> task) {
  auto outcome = std::make_shared<Outcome>();
  // The task and outcome are passed as parameters, not captured, so they live in the coroutine
  // frame rather than in a lambda object destroyed as soon as this call returns.
  engine::startDetached([](QCoro::Task<> inner, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
    try {
      co_await std::move(inner);
    } catch (const std::exception& e) {
      out->error = e.what();
    }
    // Set after the catch, so finished turns true for failures as well as successes.
    out->finished = true;
  }(std::move(task), outcome));
  return outcome;
}

class MoveCoalescerTest : public ::testing::Test {
 protected:
  std::shared_ptr<Outcome> after(const std::string& method, bool fail = false) {
    return track(moves.afterMoves([this, method, fail] { return host.call(method, fail); }));
  }

  FakeHost host;
  // Declared after host so host is constructed first and the send callback never reaches an
  // unbuilt member.
  MoveCoalescer moves{[this](double dx, double dy) { return host.send(dx, dy); }};
};

TEST_F(MoveCoalescerTest, SumsTruncateTowardZeroAndKeepTheirFractions) {
  // Each row: moves added with no call outstanding, what goes to the host, what stays.
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> adds;
    std::vector<std::string> sent;
    double leftX, leftY;
  } const cases[] = {
      {"two halves of a pixel", {{0.6, 0}, {0.6, 0}}, {"move 1 0"}, 0.2, 0},
      {"negative and positive", {{-1.5, 2.7}}, {"move -1 2"}, -0.5, 0.7},
      {"cancelling remainder", {{-1.5, 0}, {0.5, 0}}, {"move -1 0"}, 0, 0},
      {"sub-pixel only", {{0.9, -0.9}}, {}, 0.9, -0.9},
      {"zero", {{0, 0}}, {}, 0, 0},
  };
  // Traced rows: 0.6 sends nothing, the second 0.6 makes 1.2, sends 1 and keeps 0.2; -1.5 and 2.7
  // truncate to -1 and 2, keeping -0.5 and 0.7.
  for (const Case& c : cases) {
    // A new host that answers at once for each row, so every send completes inside add and no row
    // inherits another's pending fractions.
    FakeHost fresh;
    fresh.holdAnswers = false;
    MoveCoalescer coalescer([&](double dx, double dy) { return fresh.send(dx, dy); });
    for (const auto& [dx, dy] : c.adds) coalescer.add(dx, dy);
    EXPECT_EQ(fresh.log, c.sent) << c.name;
    EXPECT_NEAR(coalescer.pendingX(), c.leftX, 1e-9) << c.name;
    EXPECT_NEAR(coalescer.pendingY(), c.leftY, 1e-9) << c.name;
    EXPECT_FALSE(coalescer.draining()) << c.name;
  }
}

TEST_F(MoveCoalescerTest, MovesArrivingWhileACallIsOutstandingGoOutTogether) {
  moves.add(1, 0);
  ASSERT_EQ(host.log, (std::vector<std::string>{"move 1 0"}));
  // Five adds sum to (5, 1.25) while the first move is still open.
  for (int i = 0; i < 5; ++i) moves.add(1, 0.25);
  EXPECT_EQ(host.log.size(), 1u) << "one call at a time";
  EXPECT_TRUE(moves.draining());
  ASSERT_TRUE(host.answer());
  // Answering the first move lets the batch out as whole pixels, 5 and 1, with 0.25 of y held
  // back.
  EXPECT_EQ(host.log.back(), "move 5 1");
  EXPECT_EQ(host.openCalls(), 1u);
  ASSERT_TRUE(host.answer());
  // After the second answer nothing whole is pending, so draining stops.
  EXPECT_FALSE(moves.draining());
  EXPECT_EQ(host.log.size(), 2u);
  EXPECT_NEAR(moves.pendingY(), 0.25, 1e-9);
}

TEST_F(MoveCoalescerTest, AWaitingCallIsABarrierBetweenEarlierAndLaterMoves) {
  moves.add(3, 0);                // in flight
  moves.add(2, 0);                // before the press: must go first
  auto down = after("mouseDown");
  moves.add(4, 0);                // after the press: must follow it
  auto abs = after("moveMouseAbs");
  moves.add(0, 7);                // after the absolute move
  EXPECT_EQ(host.log, (std::vector<std::string>{"move 3 0"}));

  // The first answer releases only the move queued before the press; the press itself waits for
  // that move's own answer.
  ASSERT_TRUE(host.answer());
  EXPECT_EQ(host.log.back(), "move 2 0");
  ASSERT_TRUE(host.answer());
  EXPECT_EQ(host.log.back(), "mouseDown");
  EXPECT_FALSE(down->finished) << "waits for its own answer";
  moves.add(0.5, 0);  // during the press call: still after it
  ASSERT_TRUE(host.answer());
  EXPECT_TRUE(down->finished);
  host.answerAll();
  EXPECT_EQ(host.log, (std::vector<std::string>{"move 3 0", "move 2 0", "mouseDown", "move 4 0", "moveMouseAbs",
                                                "move 0 7"}));
  EXPECT_TRUE(abs->finished);
  // Only the sub-pixel 0.5 remains once every whole move has gone out.
  EXPECT_NEAR(moves.pendingX(), 0.5, 1e-9);
  EXPECT_FALSE(moves.draining());
}

TEST_F(MoveCoalescerTest, WaitingCallsGoStraightOutWhenNothingIsInFlight) {
  moves.add(0.5, 0.5);  // sub-pixel: no drain
  auto down = after("mouseDown");
  EXPECT_EQ(host.log, (std::vector<std::string>{"mouseDown"}));
  host.answerAll();
  EXPECT_TRUE(down->finished);
  EXPECT_NEAR(moves.pendingX(), 0.5, 1e-9) << "the waiting call neither adds nor drains";
}

TEST_F(MoveCoalescerTest, FailuresOfWaitingCallsReachTheirCallerAndMovesGoOn) {
  std::vector<std::string> uncaught;
  engine::setUncaughtErrorHook([&](std::exception_ptr e) { uncaught.push_back(engine::describeException(e)); });

  moves.add(1, 0);
  auto down = after("mouseDown", /*fail=*/true);
  moves.add(2, 0);
  host.failMoves = true;
  ASSERT_TRUE(host.answer());  // the first move fails: reported, and the drain goes on
  host.failMoves = false;
  // The second answer fails the press, whose error goes to down->error; the third answers "move 2
  // 0".
  host.answerAll();
  EXPECT_EQ(host.log, (std::vector<std::string>{"move 1 0", "mouseDown", "move 2 0"}));
  EXPECT_TRUE(down->finished);
  EXPECT_EQ(down->error, "mouseDown failed");
  // Only the move failure, which has no caller of its own, reaches the uncaught-error hook.
  ASSERT_EQ(uncaught.size(), 1u);
  EXPECT_NE(uncaught[0].find("move failed"), std::string::npos);
  EXPECT_FALSE(moves.draining());

  // Straight out with nothing in flight fails the same way.
  auto up = after("mouseUp", true);
  host.answerAll();
  EXPECT_EQ(up->error, "mouseUp failed");
  // Cleared so the hook, which refers to this test's local vector, is not called after the test
  // ends.
  engine::setUncaughtErrorHook({});
}

TEST_F(MoveCoalescerTest, NonFiniteAndHugeMovesNeverReachTheHostNorStickTheSums) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  host.holdAnswers = false;
  for (const auto& [dx, dy] : std::vector<std::pair<double, double>>{
           {inf, 0}, {0, -inf}, {std::nan(""), 1}, {1e300, 0}, {MoveCoalescer::kMaxPendingPixels, 0}}) {
    moves.add(dx, dy);
  }
  EXPECT_TRUE(host.log.empty());
  // A move of exactly kMaxPendingPixels is dropped like the non-finite ones and leaves no sum
  // behind.
  EXPECT_EQ(moves.pendingX(), 0);
  EXPECT_FALSE(moves.draining());

  moves.add(1.5, 0);
  EXPECT_EQ(host.log, (std::vector<std::string>{"move 1 0"}));
  // The pending 0.5 plus 1e9 is 1000000000.5, so 1000000000 goes out and the half stays pending.
  moves.add(1e9, -1e9);  // large but within range: one whole move
  EXPECT_EQ(host.log.back(), "move 1000000000 -1000000000");
}

}  // namespace
}  // namespace glidex
