#pragma once

#include <qcoro/qcorotask.h>

namespace engine {

// A long-lived controller of the state facility: registration starts onInit
// (not awaited), removal from the registry runs onClose.
class Service {
 public:
  virtual ~Service() = default;
  virtual QCoro::Task<> onInit() { co_return; }
  virtual void onClose() {}
};

}  // namespace engine
