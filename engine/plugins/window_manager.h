#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace engine {

// The single application window and the operations the library uses on it.
// Every operation is asynchronous, as on the real engine, and runs on the GUI thread.
// Settings are remembered even while the window is hidden, so tests can read them.
// The window starts hidden. "No taskbar entry" is the Qt::Tool window type, the
// closest Qt has. After destroy() every operation does nothing.
class WindowManager : public QObject {
  Q_OBJECT

 public:
  explicit WindowManager(QObject* parent = nullptr);
  ~WindowManager() override;

  QWidget* window() const { return window_.get(); }

  QCoro::Task<> ensureInitialized();
  // Completes once the window can be shown (at once when it already can).
  QCoro::Task<> waitUntilReadyToShow();

  QCoro::Task<> setTitleBarStyle(const QString& style, bool windowButtonVisibility);
  QCoro::Task<bool> isFullScreen();
  QCoro::Task<> setFullScreen(bool on);
  QCoro::Task<bool> isMaximized();
  QCoro::Task<> unmaximize();
  QCoro::Task<bool> isMinimized();
  QCoro::Task<> restore();
  // Centres the window in the available area of the screen under the pointer
  // (the primary screen when none is), keeping its size and without animation.
  QCoro::Task<> centerOnPointerScreen();
  QCoro::Task<> setBackgroundColor(const QColor& color);
  QCoro::Task<> setSkipTaskbar(bool skip);
  QCoro::Task<> setPreventClose(bool prevent);
  QCoro::Task<> setMinimizable(bool on);
  QCoro::Task<> setMaximizable(bool on);
  QCoro::Task<> setFullScreenable(bool on);
  QCoro::Task<> setResizable(bool on);
  QCoro::Task<> setAlwaysOnTop(bool on);
  QCoro::Task<> setTitle(const QString& title);
  QCoro::Task<> setSize(const QSize& size);
  QCoro::Task<> show();
  QCoro::Task<> hide();
  QCoro::Task<> focus();
  QCoro::Task<bool> isVisible();
  QCoro::Task<> startDragging();
  // Destroys the window; with the window gone the program has nothing left to show.
  QCoro::Task<> destroy();

  // Read-back of the applied settings (tests, diagnostics).
  bool skipsTaskbar() const { return skipTaskbar_; }
  bool preventsClose() const { return preventClose_; }
  bool minimizable() const { return minimizable_; }
  bool maximizable() const { return maximizable_; }
  bool fullScreenable() const { return fullScreenable_; }
  bool resizable() const { return resizable_; }
  QColor backgroundColor() const { return background_; }
  QString titleBarStyle() const { return titleBarStyle_; }
  bool windowButtonsVisible() const { return windowButtonsVisible_; }
  bool alwaysOnTop() const { return alwaysOnTop_; }

  // Replaces the window's content (the root view installs itself here).
  void setContent(QWidget* content);

 signals:
  // The user asked to close the window while closing is intercepted.
  void closeRequested();

 private:
  class Window;
  void applyWindowFlags();

  std::unique_ptr<QWidget> window_;
  QPointer<QWidget> content_;
  bool skipTaskbar_ = false;
  bool preventClose_ = false;
  bool minimizable_ = true;
  bool maximizable_ = true;
  bool fullScreenable_ = true;
  bool resizable_ = true;
  QColor background_;
  QString titleBarStyle_ = "normal";
  bool windowButtonsVisible_ = true;
  bool alwaysOnTop_ = false;
};

}  // namespace engine
