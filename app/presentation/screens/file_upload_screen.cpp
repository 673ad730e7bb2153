/*
 * Shows one outgoing file transfer to a phone: the file name, a status line and a progress bar
 * that follow a shared TransferState, and a button that hides the window. The constructor starts
 * _startTransfer detached. The coroutine holds the state by shared pointer and reports into it, so
 * it can keep running after the screen is gone. While any upload screen in the window is visible
 * and not disposed, the window is kept always on top. Once the transfer has finished and the
 * window is hidden, the screen hands the window back to the preferences through the tray.
 */
#include "app/presentation/screens/file_upload_screen.h"

#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <qcoro/qcorotimer.h>

#include "app/core/services/desktop/message_dispatcher.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/services/shell_bridge.h"
#include "app/core/services/tray_service.h"
#include "app/core/theme/app_theme.h"
#include "app/core/utils/runtime_config.h"
#include "app/presentation/screens/preferences_window.h"
#include "app/presentation/widgets/elided_label.h"
#include "app/presentation/widgets/glyph_icon.h"
#include "app/presentation/widgets/mac_button.h"
#include "engine/engine.h"
#include "engine/plugins/window_manager.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"
#include "engine/state/uncaught_errors.h"

namespace glidex {
namespace {

// This is the bar's resolution: a fraction maps to 0..1000, so 0.4567 shows as 457.
constexpr int kProgressSteps = 1000;
// This value is before time scaling; at scale 4 the window hides 500 ms after success.
constexpr std::chrono::milliseconds kHideAfterSuccess{2000};

engine::WindowManager& windowManager() { return engine::Engine::instance().plugin<engine::WindowManager>(); }

}  // namespace

// Returns the first client, in the controller's list order, that the dispatcher can push to, or
// null when none can. The const_cast is there because dispatcher() is called on a non-const
// controller.
ClientPtr FileUploadScreen::firstEligibleClient(const DesktopController& controller) {
  auto& dispatcher = const_cast<DesktopController&>(controller).dispatcher();
  for (const ClientPtr& client : controller.connectedClients()) {
    if (client && dispatcher.canPush(*client)) return client;
  }
  return nullptr;
}

// NaN and infinities count as 0; other values are clamped to 0..1 and rounded down. For example,
// 0.999 gives "Sending: 99%" and 1.7 gives "Sending: 100%".
QString FileUploadScreen::sendingText(double fraction) {
  if (!std::isfinite(fraction)) fraction = 0;
  const int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
  return QStringLiteral("Sending: ") + QString::number(percent) + QLatin1Char('%');
}

// Only '/' is treated as a separator, and a path ending in '/' gives an empty name.
QString FileUploadScreen::displayName(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? path : path.mid(slash + 1);
}

FileUploadScreen::FileUploadScreen(QString path, QWidget* parent) : Screen(parent), path_(std::move(path)) {
  // Without an engine, windows_ stays null and keep-above handling is skipped.
  if (engine::Engine::exists()) windows_ = &windowManager();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(14);
  layout->addStretch(1);
  layout->addWidget(new GlyphIcon(Glyph::upload, AppColors::accent, 48, this), 0, Qt::AlignHCenter);

  nameLabel_ = new ElidedLabel(this);
  nameLabel_->setObjectName(QStringLiteral("fileName"));
  nameLabel_->setAlignment(Qt::AlignCenter);
  nameLabel_->setProperty("role", QStringLiteral("title"));
  const QString name = displayName(path_);
  nameLabel_->setFullText(name);
  // Tooltips may be read as rich text, so the name is escaped there.
  nameLabel_->setToolTip(name.toHtmlEscaped());
  layout->addWidget(nameLabel_);

  statusLabel_ = new QLabel(this);
  statusLabel_->setObjectName(QStringLiteral("status"));
  statusLabel_->setTextFormat(Qt::PlainText);  // error texts may quote a file name
  statusLabel_->setAlignment(Qt::AlignCenter);
  statusLabel_->setWordWrap(true);
  layout->addWidget(statusLabel_);

  progressBar_ = new QProgressBar(this);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedHeight(8);
  progressBar_->setStyleSheet(QStringLiteral("QProgressBar { border-radius: 4px; } QProgressBar::chunk { border-radius: 4px; }"));
  layout->addWidget(progressBar_);

  // This button only hides the window; the transfer coroutine keeps running.
  layout->addWidget(buildTextButton(QStringLiteral("Cancel / Hide"), [] { engine::startDetached(windowManager().hide()); },
                                    this),
                    0, Qt::AlignHCenter);
  layout->addStretch(1);

  // Besides updating the bar, finishing schedules the check that may swap this screen out.
  watches_.push_back(state_->status.watch([this](const QString& status) { statusLabel_->setText(status); }));
  watches_.push_back(state_->progress.watch([this](double) { showProgress(); }));
  watches_.push_back(state_->finished.watch([this](bool finished) {
    showProgress();
    if (finished) retireWhenDone();
  }));
  statusLabel_->setText(state_->status());
  showProgress();

  // The coroutine receives its own copies of the shared state and the path, so it does not depend
  // on the screen staying alive.
  engine::startDetached(_startTransfer(state_, path_));
}

FileUploadScreen::~FileUploadScreen() { dispose(); }

// watches_ is cleared on every call, but keep-above is settled only on the first.
void FileUploadScreen::dispose() {
  watches_.clear();
  if (disposed_) return;
  disposed_ = true;
  settleKeepAbove();
}

void FileUploadScreen::showEvent(QShowEvent* event) {
  Screen::showEvent(event);
  // Only shows made by the application itself mark the screen as shown.
  if (event->spontaneous()) return;
  shown_ = true;
  settleKeepAbove();
}

void FileUploadScreen::hideEvent(QHideEvent* event) {
  Screen::hideEvent(event);
  // A spontaneous hide is the window manager's (another desktop): the screen is still the window's.
  if (event->spontaneous()) return;
  settleKeepAbove();
  retireWhenDone();
}

void FileUploadScreen::settleKeepAbove() {
  // Settled from the loop, on what is shown by then: flags are not changed inside a
  // show or hide of the window, and a screen replaced by another upload screen
  // does not take the new one's hint away.
  if (!windows_) return;
  // The timer's context is the window manager, not this screen, and the lambda captures only the
  // QPointer, so it still runs if this screen has been deleted.
  QTimer::singleShot(0, windows_.data(), [windows = windows_] {
    QWidget* window = windows ? windows->window() : nullptr;
    if (!window) return;
    bool wanted = false;
    // Keep-above is wanted while any upload screen in the window is visible and not disposed, so
    // another visible upload screen keeps it on even when this one leaves.
    for (const FileUploadScreen* screen : window->findChildren<FileUploadScreen*>()) {
      wanted = wanted || (screen->isVisible() && !screen->disposed_);
    }
    if (windows->alwaysOnTop() != wanted) engine::startDetached(windows->setAlwaysOnTop(wanted));
  });
}

void FileUploadScreen::retireWhenDone() {
  // Runs on a later loop turn, once visibility has settled, and is dropped if the screen is
  // deleted first. It acts only when the screen has been shown, the transfer has finished and the
  // window is hidden.
  QTimer::singleShot(0, this, [this] {
    if (disposed_ || !shown_ || !state_->finished() || window()->isVisible()) return;
    engine::startDetached(TrayService::installScreen(new PreferencesWindow(), TrayService::kPreferencesPlacement));
  });
}

void FileUploadScreen::showProgress() {
  const double fraction = state_->progress();
  // A finished transfer with zero progress still gets a determinate bar.
  if (fraction <= 0 && !state_->finished()) {
    progressBar_->setRange(0, 0);  // moving without a value until the first chunk
    return;
  }
  // A finished transfer stops the bar where it ended.
  progressBar_->setRange(0, kProgressSteps);
  progressBar_->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kProgressSteps)));
}

QCoro::Task<> FileUploadScreen::_startTransfer(std::shared_ptr<TransferState> state, QString path) {
  state->status.set(QString::fromLatin1(kWaiting));
  try {
    auto& controller = engine::ServiceRegistry::instance().find<DesktopController>();
    const ClientPtr target = firstEligibleClient(controller);
    // Throwing here sends a missing phone through the same error path as a failed send.
    if (!target) throw std::runtime_error("No phone is connected");
    // The callback holds the state weakly, so a call that arrives after the state is released does
    // nothing.
    std::weak_ptr<TransferState> weak = state;
    auto send = ShellBridge::fileSender(controller);
    ShellBridge::FileProgress onProgress = [weak](double fraction) {
      if (auto alive = weak.lock()) {
        // Values are clamped as in sendingText: 1.2 is stored as 1.0 and shown as "Sending: 100%".
        alive->progress.set(std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0);
        alive->status.set(sendingText(fraction));
      }
    };
    // Held in a variable: GCC 12 mishandles temporaries inside a co_await expression.
    auto transfer = send(path, target, onProgress);
    const auto outcome = co_await transfer;
    // Declined and NoAnswer end with their own message and leave the bar where it was; only
    // Completed falls through.
    switch (outcome) {
      case ShellBridge::FileSendOutcome::Declined:
        state->status.set(QString::fromUtf8(kDeclined));
        state->finished.set(true);
        co_return;
      case ShellBridge::FileSendOutcome::NoAnswer:
        state->status.set(QString::fromUtf8(kNoAnswer));
        state->finished.set(true);
        co_return;
      case ShellBridge::FileSendOutcome::Completed:
        break;
    }
  } catch (...) {
    state->status.set(QString::fromUtf8(kErrorPrefix) +
                      QString::fromStdString(engine::describeException(std::current_exception())));
    state->finished.set(true);
    co_return;
  }
  // A file of 0 bytes reports no progress: the bar still ends full.
  state->progress.set(1.0);
  state->status.set(QString::fromUtf8(kComplete));
  state->finished.set(true);
  // Only a successful transfer waits and then hides the window; declines, missing answers and
  // errors leave the window showing.
  co_await QCoro::sleepFor(RuntimeConfig::current().scaled(kHideAfterSuccess));
  // Whatever the window shows by now: the transfer's end hides it.
  co_await windowManager().hide();
}

}  // namespace glidex
