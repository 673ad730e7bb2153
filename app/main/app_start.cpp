#include "app/main/app_start.h"

#include <QColor>
#include <QCoreApplication>
#include <QStringList>
#include <QtGlobal>

#include "app/core/di/dependency_injection.h"
#include "app/core/services/notification_service.h"
#include "app/core/services/tray_service.h"
#include "app/core/utils/logger.h"
#include "app/main/crash_report_options.h"
#include "app/main/glidex_desktop_app.h"
#include "engine/engine.h"
#include "engine/plugins/crash_reports.h"
#include "engine/plugins/launch_at_login.h"
#include "engine/plugins/notifications.h"
#include "engine/plugins/package_info.h"
#include "engine/plugins/window_manager.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"
#include "engine/state/uncaught_errors.h"

namespace glidex {
namespace {

const Logger startupLog;
QtMessageHandler previousQtHandler = nullptr;

engine::CrashReports& crashReports() { return engine::Engine::instance().plugin<engine::CrashReports>(); }

// Errors the UI framework reports are printed as usual, then recorded as fatal.
void frameworkErrorHook(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (previousQtHandler) previousQtHandler(type, context, message);
  if (type != QtCriticalMsg && type != QtFatalMsg) return;
  if (!engine::Engine::exists()) return;
  QStringList information;
  if (context.file) information << QStringLiteral("%1:%2").arg(QString::fromUtf8(context.file)).arg(context.line);
  if (context.function) information << QString::fromUtf8(context.function);
  crashReports().recordError(message, QString(), information, /*fatal=*/true);
}

void installErrorHooks() {
  // Installed a second time (a second start in one process), it must not chain to itself.
  const QtMessageHandler previous = qInstallMessageHandler(frameworkErrorHook);
  if (previous != frameworkErrorHook) previousQtHandler = previous;
  engine::setUncaughtErrorHook([](std::exception_ptr error) {
    const QString text = QString::fromStdString(engine::describeException(error));
    startupLog.error(QStringLiteral("Uncaught error: ") + text);
    if (engine::Engine::exists()) crashReports().recordError(text, QString(), {}, /*fatal=*/true);
  });
}

// Settings 8 to 13 of the window: applied one after the other while start-up goes on.
QCoro::Task<> applyLateWindowSettings(engine::WindowManager& window) {
  co_await window.setPreventClose(true);
  co_await window.setMinimizable(false);
  co_await window.setMaximizable(false);
  co_await window.setFullScreenable(false);
  co_await window.setResizable(false);
  co_await window.hide();
}

QCoro::Task<> prepareWindow(engine::WindowManager& window) {
  co_await window.ensureInitialized();
  co_await window.waitUntilReadyToShow();
  co_await window.setTitleBarStyle(QStringLiteral("normal"), /*windowButtonVisibility=*/true);
  if (co_await window.isFullScreen()) co_await window.setFullScreen(false);
  if (co_await window.isMaximized()) co_await window.unmaximize();
  if (co_await window.isMinimized()) co_await window.restore();
  co_await window.centerOnPointerScreen();
  co_await window.setBackgroundColor(QColor(0, 0, 0, 0));
  co_await window.setSkipTaskbar(true);
  engine::startDetached(applyLateWindowSettings(window));
}

}  // namespace

QCoro::Task<> appMain() {
  auto& engine = engine::Engine::instance();

  // A crash-report or notification service that cannot start must not leave the
  // process without a window, services or control server: log and go on.
  try {
    co_await engine.plugin<engine::CrashReports>().initialize(crashReportOptions());
  } catch (...) {
    startupLog.error(QStringLiteral("Failed to initialise crash reports: ") +
                     QString::fromStdString(engine::describeException(std::current_exception())));
  }
  installErrorHooks();

  try {
    co_await NotificationService::initialize();
  } catch (...) {
    startupLog.error(QStringLiteral("Failed to initialise notifications: ") +
                     QString::fromStdString(engine::describeException(std::current_exception())));
  }

  co_await prepareWindow(engine.plugin<engine::WindowManager>());

  const auto package = co_await engine.plugin<engine::PackageInfo>().fromPlatform();
  engine.plugin<engine::LaunchAtLogin>().setup(package.appName, QCoreApplication::applicationFilePath());

  co_await DependencyInjection::init();

  auto tray = std::make_shared<TrayService>();
  co_await tray->init();
  engine::ServiceRegistry::instance().put<TrayService>(tray);

  // The root view, in the window that stays hidden until the tray shows it.
  auto& window = engine.plugin<engine::WindowManager>();
  window.setContent(new GlidexDesktopApp());
}

}  // namespace glidex

// The entry point the engine calls once it has loaded the library.
extern "C" Q_DECL_EXPORT void glidex_app_main(engine::Engine* /*engine*/) {
  engine::startDetached(glidex::appMain());
}
