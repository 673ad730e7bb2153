#pragma once

#include <qcoro/qcorotask.h>

namespace engine {

// Runs a task that nobody awaits ("started and not awaited"). The task keeps
// running to its end; an exception it throws goes to the uncaught-error hook
// instead of vanishing.
void startDetached(QCoro::Task<> task);

}  // namespace engine
