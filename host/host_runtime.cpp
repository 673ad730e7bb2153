#include "host/host_runtime.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QWindow>

#include "host/gui_thread_calls.h"

namespace host {

HostRuntime::HostRuntime() { thread_.setObjectName(QStringLiteral("host")); }

HostRuntime::~HostRuntime() { stop(); }

void HostRuntime::runBlocking(const std::function<void()>& work) {
  QMetaObject::invokeMethod(hostContext_.get(), work, Qt::BlockingQueuedConnection);
}

void HostRuntime::start(engine::Engine& engine, XdgAutostartEntry launchAtLogin, PlatformFactory makePlatform) {
  engine_ = &engine;
  stopping_ = false;
  gui_thread_calls::resume();
  thread_.start();
  hostContext_ = std::make_unique<QObject>();
  hostContext_->moveToThread(&thread_);
  engine.hostMessenger().moveToThread(&thread_);

  // Blocking is fine here: the GUI thread's loop is not running yet.
  runBlocking([&] {
    platform_ = makePlatform();
    auto* window = new MainHostWindow(platform_);
    window->awakeFromNib(engine.hostMessenger(), std::move(launchAtLogin));
    window_ = window;
  });

  // A window of ours becoming key shows the cursor again, as the main window does.
  if (qGuiApp) {
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, window_.data(), [window = window_](QWindow* focus) {
      if (focus && window) window->becomeKeyWindow();
    });
  }
}

void HostRuntime::stop() { stop(std::chrono::milliseconds::max()); }

bool HostRuntime::stop(std::chrono::milliseconds timeLimit) {
  if (!thread_.isRunning()) return true;
  // A host thread waiting for this thread would wait for ever: it gives up now.
  gui_thread_calls::end();
  // Long work under way (typing a long text) stops at its next safe point.
  thread_.requestInterruption();
  if (!stopping_) {
    stopping_ = true;
    // Queued, not blocking: the host thread may be busy for a while yet.
    QMetaObject::invokeMethod(
        hostContext_.get(),
        [this] {
          delete window_.data();
          // The handlers hold the platform and the window weakly: remove them here,
          // on their thread, so nothing of the host outlives it.
          engine_->hostMessenger().setMessageHandler(QString::fromUtf8(MainHostWindow::kControlChannel), {});
          engine_->hostMessenger().setMessageHandler(QStringLiteral("autostart"), {});
          platform_.reset();
          engine_->hostMessenger().moveToThread(QCoreApplication::instance()->thread());
          hostContext_->moveToThread(QCoreApplication::instance()->thread());
          thread_.quit();
        },
        Qt::QueuedConnection);
  }
  const QDeadlineTimer deadline = timeLimit == std::chrono::milliseconds::max()
                                      ? QDeadlineTimer(QDeadlineTimer::Forever)
                                      : QDeadlineTimer(timeLimit);
  if (!thread_.wait(deadline)) return false;
  hostContext_.reset();
  return true;
}

}  // namespace host
