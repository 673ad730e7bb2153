// Work queued behind a service that hangs is bounded: a phone pressing a key
// over and over cannot grow the queue without end.
#include <gtest/gtest.h>

#include <QSemaphore>
#include <atomic>

#include "host/serial_work_queue.h"

namespace host {
namespace {

TEST(SerialWorkQueueTest, BehindAHungPieceAtMostTheBoundWaitsAndTheRestIsDropped) {
  QSemaphore release;
  QSemaphore started;
  std::atomic<int> ran{0};
  {
    SerialWorkQueue queue;
    ASSERT_TRUE(queue.post([&] {
      started.release();
      release.acquire();
    }));
    started.acquire();  // the hung piece is under way, no longer waiting
    int accepted = 0;
    for (int i = 0; i < 3 * SerialWorkQueue::kMaxPending; ++i) accepted += queue.post([&] { ++ran; }) ? 1 : 0;
    EXPECT_EQ(accepted, SerialWorkQueue::kMaxPending);
    release.release();
    queue.runAndWait([] {});
    EXPECT_EQ(ran.load(), SerialWorkQueue::kMaxPending);
    // Room again once the line has run.
    EXPECT_TRUE(queue.post([&] { ++ran; }));
    queue.runAndWait([] {});
  }
  EXPECT_EQ(ran.load(), SerialWorkQueue::kMaxPending + 1);
}

}  // namespace
}  // namespace host
