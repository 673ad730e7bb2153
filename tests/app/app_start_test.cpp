// The library's start-up as the engine runs it: hidden window, error hooks,
// services registered in order, and start-up returning before slow loading ends.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include "app/core/di/dependency_injection.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/settings_controller.h"
#include "app/core/services/system_control_service.h"
#include "app/core/services/tray_service.h"
#include "app/core/utils/runtime_config.h"
#include "app/main/app_start.h"
#include "engine/channels/method_channel.h"
#include "engine/engine.h"
#include "engine/plugins/crash_reports.h"
#include "engine/plugins/generated_plugin_registrant.h"
#include "engine/plugins/window_manager.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"
#include "tests/support/fake_system_control.h"

namespace glidex {
namespace {

std::uint16_t freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

template <class Predicate>
bool waitUntil(Predicate done, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The engine with its plugins, and a host that answers every control call with
// null (the library falls back to its defaults) and launch at login with false.
class AppStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    qputenv("XDG_CONFIG_HOME", QDir(home_.path()).filePath("config").toUtf8());
    qputenv("GLIDEX_CRASH_DIR", QDir(home_.path()).filePath("crashes").toUtf8());
    auto& config = RuntimeConfig::current();
    config.controlPort = freePort();
    config.presencePort = freePort();
    config.localAddressesOverride = QStringList{QStringLiteral("127.0.0.1")};

    engine::ServiceRegistry::instance().resetForTests();
    engine_ = std::make_unique<engine::Engine>();
    engine::registerGeneratedPlugins(*engine_);
    control_ = std::make_unique<engine::MethodChannel>(engine_->hostMessenger(), QStringLiteral("com.glidex/control"));
    control_->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
      hostCalls_.push_back(call.method);
      result.success(nullptr);
    });
    autostart_ = std::make_unique<engine::MethodChannel>(engine_->hostMessenger(), QStringLiteral("autostart"));
    autostart_->setMethodCallHandler([](const engine::MethodCall& call, engine::MethodResult result) {
      result.success(call.method == "autostartIsEnabled" ? engine::Value(false) : engine::Value(nullptr));
    });
  }

  void TearDown() override {
    // Permanent services normally live as long as the process; here the next
    // test must not meet them, so stop the server and forget them before the
    // engine they use goes away.
    auto& registry = engine::ServiceRegistry::instance();
    if (registry.isRegistered<DesktopController>()) {
      // Let the init hooks started by registration run to their end first.
      auto& controller = registry.find<DesktopController>();
      auto& settings = registry.find<SettingsController>();
      waitUntil([&] {
        return controller.accessibilityTimer != nullptr &&
               settings.passwordState.value() != SettingsController::PasswordState::Loading;
      });
      finishTask(controller.stopServer());
    }
    registry.resetForTests();
    QCoreApplication::processEvents();
  }

  QTemporaryDir home_;
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<engine::MethodChannel> control_;
  std::unique_ptr<engine::MethodChannel> autostart_;
  std::vector<std::string> hostCalls_;
};

TEST_F(AppStartTest, LeavesAHiddenWindowWithoutTaskbarEntryAndRegistersServicesInOrder) {
  ASSERT_EQ(finishTask(appMain()), std::nullopt);

  auto& window = engine_->plugin<engine::WindowManager>();
  // The ready callback applies the last settings while start-up goes on.
  ASSERT_TRUE(waitUntil([&] { return !window.resizable(); }));
  EXPECT_FALSE(window.window()->isVisible());
  EXPECT_TRUE(window.skipsTaskbar());
  EXPECT_TRUE(window.preventsClose());
  EXPECT_FALSE(window.minimizable());
  EXPECT_FALSE(window.maximizable());
  EXPECT_FALSE(window.fullScreenable());
  EXPECT_EQ(window.backgroundColor().alpha(), 0);
  EXPECT_EQ(window.titleBarStyle(), QStringLiteral("normal"));

  auto& registry = engine::ServiceRegistry::instance();
  const std::vector<std::type_index> expected = {typeid(SettingsController), typeid(SystemControlService),
                                                 typeid(DesktopController), typeid(TrayService)};
  EXPECT_EQ(registry.registrationOrder(), expected);
  EXPECT_FALSE(registry.remove<SettingsController>());
  EXPECT_FALSE(registry.remove<SystemControlService>());
  EXPECT_FALSE(registry.remove<DesktopController>());

  // The controller's init hook runs on after start-up and brings the server up.
  auto& controller = registry.find<DesktopController>();
  EXPECT_TRUE(waitUntil([&] { return controller.serverRunning.value(); }));
  EXPECT_TRUE(controller.accessibilityGranted.value());
}

TEST_F(AppStartTest, DependencyInjectionReturnsBeforeThePasswordHasBeenRead) {
  ASSERT_EQ(finishTask(DependencyInjection::init()), std::nullopt);
  auto& settings = engine::ServiceRegistry::instance().find<SettingsController>();
  EXPECT_EQ(settings.passwordState.value(), SettingsController::PasswordState::Loading);
  EXPECT_FALSE(engine::ServiceRegistry::instance().find<DesktopController>().serverRunning.value());
}

TEST_F(AppStartTest, AFailureOfWorkNobodyAwaitsIsRecordedAsFatalAndTheProcessGoesOn) {
  ASSERT_EQ(finishTask(appMain()), std::nullopt);
  const QDir crashes(qEnvironmentVariable("GLIDEX_CRASH_DIR"));

  engine::startDetached([]() -> QCoro::Task<> {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error("late failure in background work");
  }());

  ASSERT_TRUE(waitUntil([&] { return !crashes.entryList(QDir::Files).isEmpty(); }));
  QFile report(crashes.filePath(crashes.entryList(QDir::Files).first()));
  ASSERT_TRUE(report.open(QIODevice::ReadOnly));
  const QByteArray text = report.readAll();
  EXPECT_TRUE(text.contains("late failure in background work"));
  EXPECT_TRUE(text.contains("\"fatal\": true") || text.contains("\"fatal\":true"));
}

}  // namespace
}  // namespace glidex
