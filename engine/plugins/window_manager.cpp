#include "engine/plugins/window_manager.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace engine {

// The application window: closing it is reported instead of done while the
// manager intercepts it.
class WindowManager::Window : public QWidget {
 public:
  explicit Window(WindowManager& manager) : manager_(manager) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (manager_.preventClose_) {
      event->ignore();
      emit manager_.closeRequested();
      return;
    }
    QWidget::closeEvent(event);
  }

 private:
  WindowManager& manager_;
};

WindowManager::WindowManager(QObject* parent) : QObject(parent), window_(std::make_unique<Window>(*this)) {
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  applyWindowFlags();
}

WindowManager::~WindowManager() = default;

void WindowManager::applyWindowFlags() {
  if (!window_) return;
  Qt::WindowFlags flags = skipTaskbar_ ? Qt::Tool : Qt::Window;
  if (titleBarStyle_ == QLatin1String("hidden")) {
    flags |= Qt::FramelessWindowHint;
  } else {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (windowButtonsVisible_) {
      flags |= Qt::WindowCloseButtonHint;
      if (minimizable_) flags |= Qt::WindowMinimizeButtonHint;
      if (maximizable_) flags |= Qt::WindowMaximizeButtonHint;
    }
  }
  if (alwaysOnTop_) flags |= Qt::WindowStaysOnTopHint;
  if (window_->windowFlags() == flags) return;
  const bool sameType = (window_->windowFlags() & Qt::WindowType_Mask) == (flags & Qt::WindowType_Mask);
  const bool wasVisible = window_->isVisible();
  if (wasVisible && sameType && window_->windowHandle()) {
    // A shown window takes new hints (always on top...) in place. setWindowFlags
    // would unmap it and map it again at once, a race some X11 window managers
    // lose: the window is then left unmanaged, outside their stacking order.
    window_->overrideWindowFlags(flags);
    window_->windowHandle()->setFlags(flags);
    return;
  }
  // A new window type needs a new native window: changing the flags hides a shown
  // window; show it again.
  window_->setWindowFlags(flags);
  if (wasVisible) window_->show();
}

QCoro::Task<> WindowManager::ensureInitialized() {
  co_return;
}

QCoro::Task<> WindowManager::waitUntilReadyToShow() {
  co_return;  // the widget exists from construction on
}

QCoro::Task<> WindowManager::setTitleBarStyle(const QString& style, bool windowButtonVisibility) {
  titleBarStyle_ = style;
  windowButtonsVisible_ = windowButtonVisibility;
  applyWindowFlags();
  co_return;
}

QCoro::Task<bool> WindowManager::isFullScreen() {
  co_return window_ && window_->windowState().testFlag(Qt::WindowFullScreen);
}

QCoro::Task<> WindowManager::setFullScreen(bool on) {
  if (window_) window_->setWindowState(window_->windowState().setFlag(Qt::WindowFullScreen, on));
  co_return;
}

QCoro::Task<bool> WindowManager::isMaximized() {
  co_return window_ && window_->windowState().testFlag(Qt::WindowMaximized);
}

QCoro::Task<> WindowManager::unmaximize() {
  if (window_) window_->setWindowState(window_->windowState() & ~Qt::WindowMaximized);
  co_return;
}

QCoro::Task<bool> WindowManager::isMinimized() {
  co_return window_ && window_->windowState().testFlag(Qt::WindowMinimized);
}

QCoro::Task<> WindowManager::restore() {
  if (window_) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  co_return;
}

QCoro::Task<> WindowManager::centerOnPointerScreen() {
  if (!window_) co_return;
  const QPoint pointer = QCursor::pos();
  QScreen* target = nullptr;
  for (QScreen* screen : QGuiApplication::screens()) {
    // The screen's visible origin with its full size, as the centring has always used.
    if (QRect(screen->availableGeometry().topLeft(), screen->geometry().size()).contains(pointer)) {
      target = screen;
      break;
    }
  }
  if (!target) target = QGuiApplication::primaryScreen();
  if (!target) co_return;
  const QRect visible = target->availableGeometry();
  const QSize free = visible.size() - window_->size();
  window_->move(visible.topLeft() + QPoint(free.width() / 2, free.height() / 2));
}

QCoro::Task<> WindowManager::setBackgroundColor(const QColor& color) {
  background_ = color;
  if (window_) {
    window_->setAttribute(Qt::WA_TranslucentBackground, color.alpha() < 255);
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, color);
    window_->setPalette(palette);
  }
  co_return;
}

QCoro::Task<> WindowManager::setSkipTaskbar(bool skip) {
  skipTaskbar_ = skip;
  applyWindowFlags();
  co_return;
}

QCoro::Task<> WindowManager::setPreventClose(bool prevent) {
  preventClose_ = prevent;
  co_return;
}

QCoro::Task<> WindowManager::setMinimizable(bool on) {
  minimizable_ = on;
  applyWindowFlags();
  co_return;
}

QCoro::Task<> WindowManager::setMaximizable(bool on) {
  maximizable_ = on;
  applyWindowFlags();
  co_return;
}

QCoro::Task<> WindowManager::setFullScreenable(bool on) {
  // Linux window managers have no full-screen button; the setting stops our own
  // setFullScreen(true) only through callers that read it back.
  fullScreenable_ = on;
  co_return;
}

QCoro::Task<> WindowManager::setResizable(bool on) {
  resizable_ = on;
  if (window_) {
    if (on) {
      window_->setMinimumSize(0, 0);
      window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
      window_->setFixedSize(window_->size());
    }
  }
  co_return;
}

QCoro::Task<> WindowManager::setAlwaysOnTop(bool on) {
  alwaysOnTop_ = on;
  applyWindowFlags();
  co_return;
}

QCoro::Task<> WindowManager::setTitle(const QString& title) {
  if (window_) window_->setWindowTitle(title);
  co_return;
}

QCoro::Task<> WindowManager::setSize(const QSize& size) {
  if (window_) {
    if (resizable_) {
      window_->resize(size);
    } else {
      window_->setFixedSize(size);
    }
  }
  co_return;
}

QCoro::Task<> WindowManager::show() {
  if (window_) window_->show();
  co_return;
}

QCoro::Task<> WindowManager::hide() {
  if (window_) window_->hide();
  co_return;
}

QCoro::Task<> WindowManager::focus() {
  if (window_) {
    window_->raise();
    window_->activateWindow();
  }
  co_return;
}

QCoro::Task<bool> WindowManager::isVisible() {
  co_return window_ && window_->isVisible();
}

QCoro::Task<> WindowManager::startDragging() {
  if (window_ && window_->windowHandle()) window_->windowHandle()->startSystemMove();
  co_return;
}

QCoro::Task<> WindowManager::destroy() {
  window_.reset();
  co_return;
}

void WindowManager::setContent(QWidget* content) {
  if (!window_) {
    delete content;
    return;
  }
  if (content_ == content) return;
  if (content_) {
    // The old content may be the one asking for the switch: let its call return first.
    window_->layout()->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  content_ = content;
  if (content) window_->layout()->addWidget(content);
}

}  // namespace engine
