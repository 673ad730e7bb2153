#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace host {

// Posts work from any thread to the thread of one object (the host thread's
// "main queue"). Once the object is destroyed, posts are refused, so a late
// background answer can never reach a dead object.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  static std::shared_ptr<MainQueue> create(QObject* target);

  // Queues work on the target's thread; false (the work is dropped) when the
  // target is gone.
  bool post(std::function<void()> work);

 private:
  explicit MainQueue(QObject* target) : target_(target) {}

  std::mutex mutex_;
  QObject* target_;
};

}  // namespace host
