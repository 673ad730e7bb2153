#include "app/core/services/settings_controller.h"

namespace glidex {

SettingsController::SettingsController() = default;

QCoro::Task<> SettingsController::onInit() { co_return; }

}  // namespace glidex
