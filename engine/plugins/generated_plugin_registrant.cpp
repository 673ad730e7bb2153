#include "engine/plugins/generated_plugin_registrant.h"

#include <memory>

#include "engine/engine.h"
#include "engine/plugins/alerts.h"
#include "engine/plugins/crash_reports.h"
#include "engine/plugins/launch_at_login.h"
#include "engine/plugins/notifications.h"
#include "engine/plugins/open_file_dialog.h"
#include "engine/plugins/package_info.h"
#include "engine/plugins/preferences_store.h"
#include "engine/plugins/secure_store.h"
#include "engine/plugins/system_tray.h"
#include "engine/plugins/url_launcher.h"
#include "engine/plugins/window_manager.h"

namespace engine {

// Fixed registration order; add one line per plugin.
void registerGeneratedPlugins(Engine& engine) {
  engine.addPlugin<CrashReports>(std::make_shared<CrashReports>());
  engine.addPlugin<Notifications>(std::make_shared<Notifications>());
  engine.addPlugin<PackageInfo>(std::make_shared<PackageInfo>());
  engine.addPlugin<WindowManager>(std::make_shared<WindowManager>());
  engine.addPlugin<LaunchAtLogin>(std::make_shared<LaunchAtLogin>());
  engine.addPlugin<Alerts>(std::make_shared<Alerts>());
  engine.addPlugin<PreferencesStore>(std::make_shared<PreferencesStore>());
  engine.addPlugin<SecureStore>(std::make_shared<SecureStore>());
  engine.addPlugin<SystemTray>(std::make_shared<SystemTray>());
  engine.addPlugin<OpenFileDialog>(std::make_shared<OpenFileDialog>());
  engine.addPlugin<UrlLauncher>(std::make_shared<UrlLauncher>());
}

}  // namespace engine
