#include "host/main_queue.h"

namespace host {

std::shared_ptr<MainQueue> MainQueue::create(QObject* target) {
  std::shared_ptr<MainQueue> queue(new MainQueue(target));
  if (target) {
    // Direct: runs inside the target's destructor, before its posted events are
    // discarded, so nothing can be posted to it afterwards.
    QObject::connect(
        target, &QObject::destroyed, target,
        [weak = std::weak_ptr<MainQueue>(queue)] {
          if (auto q = weak.lock()) {
            const std::lock_guard lock(q->mutex_);
            q->target_ = nullptr;
          }
        },
        Qt::DirectConnection);
  }
  return queue;
}

bool MainQueue::post(std::function<void()> work) {
  const std::lock_guard lock(mutex_);
  if (!target_) return false;
  return QMetaObject::invokeMethod(target_, std::move(work), Qt::QueuedConnection);
}

}  // namespace host
