#include "host/gui_thread_calls.h"

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace host::gui_thread_calls {
namespace {

enum class CallState { Waiting, Running, Done, Abandoned };

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
};

Shared& shared() {
  static Shared instance;
  return instance;
}

}  // namespace

bool run(const std::function<void()>& work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  if (QThread::currentThread() == app->thread()) {
    work();
    return true;
  }
  Shared& calls = shared();
  auto state = std::make_shared<CallState>(CallState::Waiting);  // guarded by calls.mutex
  {
    const std::lock_guard lock(calls.mutex);
    if (calls.ended) return false;
  }
  // The work is held by reference: it runs only while this caller still waits
  // (Waiting turns into Running under the lock), never after it gave up.
  QMetaObject::invokeMethod(
      app,
      [state, &work] {
        Shared& calls = shared();
        {
          const std::lock_guard lock(calls.mutex);
          if (*state != CallState::Waiting || calls.ended) return;
          *state = CallState::Running;
        }
        work();
        {
          const std::lock_guard lock(calls.mutex);
          *state = CallState::Done;
        }
        calls.changed.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(calls.mutex);
  // A running call is on the GUI thread, which ends its loop only between
  // events: it always finishes.
  calls.changed.wait(lock, [&] { return *state == CallState::Done || (calls.ended && *state == CallState::Waiting); });
  if (*state == CallState::Done) return true;
  *state = CallState::Abandoned;
  return false;
}

void end() {
  Shared& calls = shared();
  {
    const std::lock_guard lock(calls.mutex);
    calls.ended = true;
  }
  calls.changed.notify_all();
}

void resume() {
  Shared& calls = shared();
  const std::lock_guard lock(calls.mutex);
  calls.ended = false;
}

}  // namespace host::gui_thread_calls
