#pragma once

#include <QThreadPool>
#include <functional>

namespace host {

// Runs work off the calling thread, one piece at a time and in the order it
// was given, on a thread of its own, so a caller never waits behind a slow
// service. Destroying the queue drops the work not yet begun and waits for the
// piece under way.
class SerialWorkQueue {
 public:
  SerialWorkQueue();
  ~SerialWorkQueue();
  SerialWorkQueue(const SerialWorkQueue&) = delete;
  SerialWorkQueue& operator=(const SerialWorkQueue&) = delete;

  void post(std::function<void()> work);
  // Runs work after everything posted before it, and waits for it.
  void runAndWait(const std::function<void()>& work);

 private:
  QThreadPool pool_;
};

}  // namespace host
