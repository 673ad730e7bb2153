/*
 * Creates each plugin, hands it to the engine in a fixed order and wires the dialog script into
 * the alert and file-dialog plugins.
 */
#include "engine/plugins/generated_plugin_registrant.h"

#include <memory>

#include "engine/engine.h"
#include "engine/plugins/alerts.h"
#include "engine/plugins/crash_reports.h"
#include "engine/plugins/dialog_script.h"
#include "engine/plugins/file_dialogs.h"
#include "engine/plugins/launch_at_login.h"
#include "engine/plugins/notifications.h"
#include "engine/plugins/package_info.h"
#include "engine/plugins/preferences_store.h"
#include "engine/plugins/secure_store.h"
#include "engine/plugins/system_tray.h"
#include "engine/plugins/url_launcher.h"
#include "engine/plugins/window_manager.h"

namespace engine {

// Fixed registration order; add one line per plugin.
void registerGeneratedPlugins(Engine& engine) {
  // The crash-report plugin takes its default directory: GLIDEX_CRASH_DIR, or crash-reports under
  // the app's data folder.
  engine.addPlugin<CrashReports>(std::make_shared<CrashReports>());
  engine.addPlugin<Notifications>(std::make_shared<Notifications>());
  engine.addPlugin<PackageInfo>(std::make_shared<PackageInfo>());
  engine.addPlugin<WindowManager>(std::make_shared<WindowManager>());
  engine.addPlugin<LaunchAtLogin>(std::make_shared<LaunchAtLogin>());
  // The reference returned for the alert plugin is kept, like the file-dialog one below, for the
  // script setup.
  auto& alerts = engine.addPlugin<Alerts>(std::make_shared<Alerts>());
  engine.addPlugin<PreferencesStore>(std::make_shared<PreferencesStore>());
  engine.addPlugin<SecureStore>(std::make_shared<SecureStore>());
  auto& fileDialogs = engine.addPlugin<FileDialogs>(std::make_shared<FileDialogs>());
  // Runs only after both plugins exist; without GLIDEX_DIALOG_SCRIPT in the environment it changes
  // nothing and the dialogs stay real windows.
  applyDialogScriptFromEnvironment(alerts, fileDialogs);
  engine.addPlugin<SystemTray>(std::make_shared<SystemTray>());
  engine.addPlugin<UrlLauncher>(std::make_shared<UrlLauncher>());
}

}  // namespace engine
