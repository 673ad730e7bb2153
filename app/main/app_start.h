#pragma once

#include <qcoro/qcorotask.h>

namespace glidex {

// The library's start-up: crash reports and the two error hooks, notifications,
// the hidden window, launch at login, the control service's singletons, the tray
// and the root view. Runs once per process on the library's event loop.
QCoro::Task<> appMain();

}  // namespace glidex
