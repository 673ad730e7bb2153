#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <functional>

namespace glidex::test {

// Runs the test's event loop until the condition holds or the deadline passes.
// Unlike waitUntil it runs no nested loop, so deferred deletions stay pending.
inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::yieldCurrentThread();
  }
  return true;
}

// Lets every event that is already queued run, and what those queue in turn.
inline void drainEvents() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace glidex::test
