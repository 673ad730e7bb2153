#include "engine/state/uncaught_errors.h"

#include <QDebug>
#include <mutex>

namespace engine {
namespace {
std::mutex hookMutex;
UncaughtErrorHook& hookSlot() {
  static UncaughtErrorHook hook;
  return hook;
}
}  // namespace

void setUncaughtErrorHook(UncaughtErrorHook hook) {
  std::lock_guard lock(hookMutex);
  hookSlot() = std::move(hook);
}

void reportUncaughtError(std::exception_ptr error) {
  UncaughtErrorHook hook;
  {
    std::lock_guard lock(hookMutex);
    hook = hookSlot();
  }
  if (hook) {
    hook(error);
  } else {
    qCritical().noquote() << "Uncaught error:" << QString::fromStdString(describeException(error));
  }
}

std::string describeException(const std::exception_ptr& error) {
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace engine
