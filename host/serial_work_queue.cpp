#include "host/serial_work_queue.h"

#include <QSemaphore>

namespace host {

SerialWorkQueue::SerialWorkQueue() { pool_.setMaxThreadCount(1); }

SerialWorkQueue::~SerialWorkQueue() {
  pool_.clear();
  pool_.waitForDone();
}

void SerialWorkQueue::post(std::function<void()> work) { pool_.start(std::move(work)); }

void SerialWorkQueue::runAndWait(const std::function<void()>& work) {
  QSemaphore done;
  pool_.start([&] {
    work();
    done.release();
  });
  done.acquire();
}

}  // namespace host
