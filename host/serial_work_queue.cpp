/*
 * Runs work one piece at a time on a one-thread pool. post counts waiting pieces against a cap,
 * and runAndWait blocks on a semaphore until its own piece has run.
 */
#include "host/serial_work_queue.h"

#include <QSemaphore>

namespace host {

SerialWorkQueue::SerialWorkQueue() { pool_.setMaxThreadCount(1); }

SerialWorkQueue::~SerialWorkQueue() {
  pool_.clear();
  pool_.waitForDone();
}

bool SerialWorkQueue::post(std::function<void()> work) {
  if (pending_.fetch_add(1) >= kMaxPending) {
    pending_.fetch_sub(1);
    return false;
  }
  pool_.start([this, work = std::move(work)] {
    // The count drops as a piece begins, so the cap bounds only pieces still waiting.
    pending_.fetch_sub(1);
    work();
  });
  return true;
}

void SerialWorkQueue::runAndWait(const std::function<void()>& work) {
  QSemaphore done;
  pool_.start([&] {
    work();
    done.release();
  });
  done.acquire();
}

}  // namespace host
