#include "engine/state/detached_task.h"

#include "engine/state/uncaught_errors.h"

namespace engine {
namespace {
// The wrapper's frame owns the task, so the task lives until it has finished.
QCoro::Task<> runGuarded(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    reportUncaughtError(std::current_exception());
  }
}
}  // namespace

void startDetached(QCoro::Task<> task) {
  runGuarded(std::move(task));
}

}  // namespace engine
