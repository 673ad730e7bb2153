#pragma once

#include <QThreadPool>
#include <atomic>
#include <functional>

namespace host {

// Runs work off the calling thread, one piece at a time and in the order it
// was given, on a thread of its own, so a caller never waits behind a slow
// service. Work comes from phones' commands: while the service hangs, at most
// kMaxPending pieces wait and further posts are dropped. Destroying the queue
// drops the work not yet begun and waits for the piece under way.
class SerialWorkQueue {
 public:
  static constexpr int kMaxPending = 64;

  SerialWorkQueue();
  ~SerialWorkQueue();
  SerialWorkQueue(const SerialWorkQueue&) = delete;
  SerialWorkQueue& operator=(const SerialWorkQueue&) = delete;

  // False (and the work dropped) when kMaxPending pieces wait already.
  bool post(std::function<void()> work);
  // Runs work after everything posted before it, and waits for it.
  void runAndWait(const std::function<void()>& work);

 private:
  QThreadPool pool_;
  std::atomic<int> pending_{0};
};

}  // namespace host
