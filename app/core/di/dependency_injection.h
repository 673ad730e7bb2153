#pragma once

#include <qcoro/qcorotask.h>

namespace glidex {

// Creates the control service's singletons and registers them permanently, in
// order. Each registration starts that service's init hook without waiting, so
// init() returns before any of them has finished loading.
class DependencyInjection {
 public:
  static QCoro::Task<> init();
};

}  // namespace glidex
