/*
 * Stands up a complete desktop shell for each test and takes it down again in a fixed order. SetUp
 * resets the service registry and saves the process-wide runtime config before rewriting it. It
 * then builds the engine and its plugins, registers the fake system control and the settings and
 * desktop controllers, waits until the server runs and the password has loaded, initialises the
 * tray and only then mounts the root view. TearDown works backwards: it drops the scripted file
 * sender, stops the server, clears the error hook, destroys the channel and engine, resets the
 * registry and restores the saved config. The helpers reach the tray menu and the current page,
 * and add or remove fake phones through the controller's client list.
 */
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "app/core/services/desktop_controller.h"
#include "app/core/services/settings_controller.h"
#include "app/core/services/shell_bridge.h"
#include "app/core/services/tray_service.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/runtime_config.h"
#include "app/main/glidex_desktop_app.h"
#include "engine/channels/method_channel.h"
#include "engine/engine.h"
#include "engine/plugins/alerts.h"
#include "engine/plugins/generated_plugin_registrant.h"
#include "engine/plugins/file_dialogs.h"
#include "engine/plugins/preferences_store.h"
#include "engine/plugins/secure_store.h"
#include "engine/plugins/system_tray.h"
#include "engine/plugins/url_launcher.h"
#include "engine/plugins/window_manager.h"
#include "engine/state/service_registry.h"
#include "engine/state/uncaught_errors.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_system_control.h"
#include "tests/support/program_under_test.h"

namespace glidex::test {

// The desktop shell as start-up leaves it, under the offscreen platform: the
// engine's plugins (dialogs scripted, links recorded), the control service on a
// free loopback port with a recording control interface, the hidden window with
// the root view, and the tray service, whose "Quit" is recorded instead of done.
class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    auto& registry = engine::ServiceRegistry::instance();
    // Cleared first so that no service registered by an earlier test is still found.
    registry.resetForTests();
    // Kept so TearDown can put back the process-wide config that the next lines rewrite for this
    // test.
    savedConfig = RuntimeConfig::current();
    RuntimeConfig::current().controlPort = 0;
    // With controlPort 0, tests learn the real port from the server's listeningPort(), as the
    // pairing test does.
    RuntimeConfig::current().presencePort = freeUdpPort();
    RuntimeConfig::current().localAddressesOverride = QStringList{QStringLiteral("127.0.0.1")};
    RuntimeConfig::current().timeScale = 20;  // the 2-s and 100-ms waits

    engine = std::make_unique<engine::Engine>();
    engine::registerGeneratedPlugins(*engine);
    engine->addPlugin(std::make_shared<engine::PreferencesStore>(QDir(home.path()).filePath("preferences.json")));
    // Counts fixtures in this process; with the pid it gives each SecureStore its own account,
    // e.g. the third fixture of pid 4242 uses "shell-4242-3".
    static int account = 0;
    engine->addPlugin(std::make_shared<engine::SecureStore>(engine::SecureStoreOptions{
        QStringLiteral("shell-%1-%2").arg(QCoreApplication::applicationPid()).arg(++account)}));
    engine->plugin<engine::Alerts>().queueScriptedAnswers({});
    engine->plugin<engine::FileDialogs>().queueScriptedAnswers({});
    engine->plugin<engine::UrlLauncher>().setRecordOnlyForTests(true);
    autostart = std::make_unique<engine::MethodChannel>(engine->hostMessenger(), QStringLiteral("autostart"));
    // Every call succeeds: autostartIsEnabled answers false and any other method answers null.
    autostart->setMethodCallHandler([](const engine::MethodCall& call, engine::MethodResult result) {
      result.success(call.method == "autostartIsEnabled" ? engine::Value(false) : engine::Value(nullptr));
    });
    // Exceptions that reach the engine's hook are kept as text in uncaught; the hook captures
    // this, so TearDown clears it before the engine goes.
    engine::setUncaughtErrorHook([this](std::exception_ptr error) { uncaught.push_back(engine::describeException(error)); });

    os = std::make_shared<FakeSystemControl>();
    registry.put<SystemControlService>(os, true);
    settings = std::make_shared<SettingsController>();
    registry.put<SettingsController>(settings, true);
    controller = std::make_shared<DesktopController>();
    registry.put<DesktopController>(controller, true);
    // The screens read both values, so a test starts only once the server is up and the password
    // state has left Loading.
    ASSERT_TRUE(processEventsUntil([&] {
      return controller->serverRunning() && settings->passwordState() != SettingsController::PasswordState::Loading;
    }));

    tray = std::make_shared<TrayService>();
    // Quit hands its exit code to exitCodes instead of ending the process.
    tray->setExitHandlerForTests([this](int code) { exitCodes.push_back(code); });
    ASSERT_EQ(finishTask([](TrayService& service) -> QCoro::Task<> { co_await service.init(); }(*tray)), std::nullopt);
    registry.put<TrayService>(tray);
    // Mounted last, after every service is in the registry and the tray is initialised.
    window().setContent(new GlidexDesktopApp());
    drainEvents();
  }

  void TearDown() override {
    // Tests install senders whose lambdas capture their own locals by reference; clearing the
    // sender keeps them from outliving the test.
    ShellBridge::setFileSenderForTests({});
    finishTask(controller->stopServer());
    drainEvents();
    engine::setUncaughtErrorHook({});
    autostart.reset();
    // The autostart channel was built on this engine's host messenger, so it is reset first.
    engine.reset();
    drainEvents();
    engine::ServiceRegistry::instance().resetForTests();
    RuntimeConfig::current() = savedConfig;
  }

  engine::WindowManager& window() { return engine->plugin<engine::WindowManager>(); }
  engine::SystemTray& systemTray() { return engine->plugin<engine::SystemTray>(); }
  GlidexDesktopApp* root() { return GlidexDesktopApp::current(); }

  // Returns -1 when no tray item has the key; click then passes -1 on to clickMenuItem.
  int menuId(const QString& key) {
    for (const auto& item : systemTray().menu()) {
      if (item.key == key) return item.id;
    }
    return -1;
  }
  void click(const QString& key) { systemTray().clickMenuItem(menuId(key)); }

  template <class ScreenType>
  ScreenType* page() {
    // Null when there is no root view or when its current page is of another type.
    return root() ? qobject_cast<ScreenType*>(root()->currentPage()) : nullptr;
  }

  // A phone entry in the connection list, keyed and authenticated unless told otherwise.
  ClientPtr addClient(const QString& ip, bool authenticated = true) {
    auto client = std::make_shared<ConnectedClient>();
    // Ids run "1", "2", ... within one fixture, taken from clientCounter.
    client->id = QString::number(++clientCounter);
    client->ip = ip;
    client->lastActivity = Clock::monotonicNow();  // not dropped by the health check
    client->encrypted = authenticated;
    // Only authenticated phones go into authenticatedClients, and encrypted mirrors the same flag.
    if (authenticated) controller->authenticatedClients.insert(client->id);
    controller->connectedClients.update([&](auto& list) { list.push_back(client); });
    return client;
  }
  void removeClient(const ClientPtr& client) {
    // Removes by pointer identity, so only the very ClientPtr that addClient returned is taken
    // out.
    controller->connectedClients.update([&](auto& list) { std::erase(list, client); });
  }

  QTemporaryDir home;
  RuntimeConfig savedConfig;
  std::unique_ptr<engine::Engine> engine;
  std::unique_ptr<engine::MethodChannel> autostart;
  std::shared_ptr<FakeSystemControl> os;
  std::shared_ptr<SettingsController> settings;
  std::shared_ptr<DesktopController> controller;
  std::shared_ptr<TrayService> tray;
  // Exit codes the tray's Quit would have used, in order.
  std::vector<int> exitCodes;
  // Descriptions of the exceptions caught by the uncaught-error hook.
  std::vector<std::string> uncaught;
  int clientCounter = 0;
};

}  // namespace glidex::test
