/*
 * Tracks and requests the host's Accessibility permission for the desktop controller, keeping all
 * of its state there: the granted flag, the last prompt time, the dialog-open flag and the refresh
 * timer. The timer from _startAccessibilityCheck starts refreshAccessibility as a detached task on
 * each tick. _promptAccessibilityIfNeeded asks the host when permission is missing and was not
 * asked recently. On a refusal it can call _showAccessibilityDialog, which shows the app window
 * around an alert and hides it again.
 */
#include "app/core/services/desktop/accessibility_monitor.h"

#include <QTimer>
#include <chrono>
#include <exception>

#include "app/core/services/desktop_controller.h"
#include "app/core/services/system_control_service.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/runtime_config.h"
#include "engine/engine.h"
#include "engine/plugins/alerts.h"
#include "engine/plugins/window_manager.h"
#include "engine/state/detached_task.h"
#include "engine/state/uncaught_errors.h"

namespace glidex {
namespace {

// Passed through RuntimeConfig scaling before use, so the effective interval can differ from 3 s.
constexpr std::chrono::milliseconds kRefreshInterval{3000};
constexpr std::chrono::seconds kPromptSpacing{30};

QString failureText() { return QString::fromStdString(engine::describeException(std::current_exception())); }

// Null when no engine runs or it has no window manager, so the dialog skips showing and hiding the
// window instead of failing.
engine::WindowManager* windowManager() {
  if (!engine::Engine::exists()) return nullptr;
  auto& running = engine::Engine::instance();
  return running.hasPlugin<engine::WindowManager>() ? &running.plugin<engine::WindowManager>() : nullptr;
}

}  // namespace

QCoro::Task<> AccessibilityMonitor::refreshAccessibility() {
  try {
    // A thrown query leaves the last known value of accessibilityGranted in place.
    const bool trusted = co_await controller_._osControl().isAccessibilityTrusted();
    controller_.accessibilityGranted.set(trusted);
  } catch (...) {
    // The query itself answers true on a failing channel; nothing else matters here.
  }
}

QCoro::Task<> AccessibilityMonitor::_promptAccessibilityIfNeeded(bool offerSettings) {
  if (controller_.accessibilityGranted.value()) co_return;

  const auto now = Clock::monotonicNow();
  const auto& last = controller_.lastAccessibilityPrompt;
  // Example: a prompt 12 s ago gives 12 < 30, so it returns; at 30 s or later it asks again. With
  // no stamp yet, the first prompt always goes ahead.
  if (last && std::chrono::duration_cast<std::chrono::seconds>(now - *last) < kPromptSpacing) co_return;
  // Stamped before asking, so the spacing runs from the request whatever its outcome.
  controller_.lastAccessibilityPrompt = now;

  try {
    const bool granted = co_await controller_._osControl().requestAccessibilityPermission();
    controller_.accessibilityGranted.set(granted);
    // The host's answer is stored before the dialog, and only a refusal with offerSettings true
    // leads to it.
    if (!granted && offerSettings) co_await _showAccessibilityDialog();
  } catch (...) {
    controller_.log.error(QStringLiteral("Failed to request accessibility permission: ") + failureText());
  }
}

QCoro::Task<> AccessibilityMonitor::_showAccessibilityDialog() {
  // Several connections may prompt at once; the flag keeps their dialogs from overlapping. It is
  // cleared at the end whatever the alert's outcome, since each step before it catches its own
  // errors.
  if (controller_.accessibilityDialogOpen) co_return;
  controller_.accessibilityDialogOpen = true;

  try {
    if (auto* windows = windowManager()) co_await windows->show();
  } catch (...) {
  }

  try {
    auto& alerts = engine::Engine::instance().plugin<engine::Alerts>();
    const auto answer = co_await alerts.showCustom(
        QStringLiteral("Accessibility Access Needed"),
        QStringLiteral("Vantor needs Accessibility access to move the cursor, click, and type from your phone.\n\n"
                       "Open System Settings ▸ Privacy & Security ▸ Accessibility and turn on Vantor."),
        QStringLiteral("Open Accessibility Settings"), QStringLiteral("Later"));
    if (answer == engine::AlertButton::Positive) co_await controller_._osControl().openAccessibilitySettings();
  } catch (...) {
    controller_.log.error(QStringLiteral("Failed to show accessibility dialog: ") + failureText());
  }

  // Hidden also when it was showing before the dialog.
  try {
    if (auto* windows = windowManager()) co_await windows->hide();
  } catch (...) {
  }
  controller_.accessibilityDialogOpen = false;
}

void AccessibilityMonitor::_startAccessibilityCheck() {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(RuntimeConfig::current().scaled(kRefreshInterval));
  QObject::connect(timer.get(), &QTimer::timeout, timer.get(),
                   [this] { engine::startDetached(refreshAccessibility()); });
  timer->start();
  controller_.accessibilityTimer = std::move(timer);
}

QCoro::Task<> AccessibilityMonitor::openAccessibilitySettings() {
  co_await controller_._osControl().openAccessibilitySettings();
}

}  // namespace glidex
