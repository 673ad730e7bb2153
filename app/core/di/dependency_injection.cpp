/*
 * Registers the settings controller, the host control service (a MacOSControlService under the
 * SystemControlService type) and the desktop controller as permanent entries of the engine's
 * service registry.
 */
#include "app/core/di/dependency_injection.h"

#include "app/core/services/desktop_controller.h"
#include "app/core/services/macos_control_service.h"
#include "app/core/services/settings_controller.h"
#include "app/core/services/system_control_service.h"
#include "engine/state/service_registry.h"

namespace glidex {

QCoro::Task<> DependencyInjection::init() {
  auto& registry = engine::ServiceRegistry::instance();
  registry.put<SettingsController>(std::make_shared<SettingsController>(), /*permanent=*/true);
  // Keyed by the abstract type, so lookups of SystemControlService elsewhere find the macOS
  // implementation.
  registry.put<SystemControlService>(std::make_shared<MacOSControlService>(), /*permanent=*/true);
  registry.put<DesktopController>(std::make_shared<DesktopController>(), /*permanent=*/true);
  co_return;
}

}  // namespace glidex
