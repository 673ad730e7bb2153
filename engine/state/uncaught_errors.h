#pragma once

#include <exception>
#include <functional>
#include <string>

namespace engine {

// Where errors go that no code awaited: work started and not awaited, and errors
// the UI framework reports. Start-up installs the hook (it records fatal crash
// reports); without one the error is printed to the console.
using UncaughtErrorHook = std::function<void(std::exception_ptr error)>;

void setUncaughtErrorHook(UncaughtErrorHook hook);
void reportUncaughtError(std::exception_ptr error);

// The text of an exception, for log lines and reports.
std::string describeException(const std::exception_ptr& error);

}  // namespace engine
