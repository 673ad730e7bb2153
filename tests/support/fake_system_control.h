#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/services/system_control_service.h"
#include "engine/channels/value.h"

namespace glidex {

// Holds a faked call until a test opens it, so the test can look at what
// happens while the host has not answered yet.
class CallGate : public QObject {
  Q_OBJECT
 public:
  void open();
  bool isOpen() const { return open_; }

 signals:
  void opened();

 private:
  bool open_ = false;
};

// A SystemControlService that records every call with its arguments, in the
// order the calls start, and acts on nothing. A test can hold the next call of
// a method behind a gate and make it fail; the answers of the queries are
// plain fields.
class FakeSystemControl : public SystemControlService {
 public:
  struct Call {
    QString method;
    engine::Value args;  // an object; {} for a call without arguments
  };

  const std::vector<Call>& calls() const { return calls_; }
  // The method names of the calls so far, in order.
  QStringList methods() const;
  void clearCalls() { calls_.clear(); }

  // The next call of the method is recorded, then waits for the gate; with an
  // error it then fails with that text.
  std::shared_ptr<CallGate> holdNext(const QString& method, std::optional<QString> errorAfterOpen = std::nullopt);
  // The next call of the method is recorded and fails at once with that text.
  void failNext(const QString& method, const QString& error = QStringLiteral("host error"));

  // Answers of the queries, taken when a call starts.
  QString clipboardText;
  std::optional<ValueMap> nowPlaying;
  ValueList runningApps;
  ValueList displays;
  QString appIcon;
  bool accessibilityTrusted = true;
  bool accessibilityRequestAnswer = true;
  bool screenPermission = false;
  bool windowMove = false;
  bool nowPlayingSupport = false;
  engine::Value captureReply;
  // Answers of the next captures, in order, before captureReply takes over.
  std::deque<engine::Value> captureReplies;
  engine::Value cursorReply;

  QCoro::Task<> moveMouse(double dx, double dy) override;
  QCoro::Task<> moveMouseAbs(double x, double y, std::optional<QString> display) override;
  QCoro::Task<> click(const QString& button) override;
  QCoro::Task<> doubleClick() override;
  QCoro::Task<> mouseDown(const QString& button) override;
  QCoro::Task<> mouseUp(const QString& button) override;
  QCoro::Task<> scroll(double v) override;
  QCoro::Task<> scrollHorizontal(double v) override;
  QCoro::Task<> keyPress(const QString& key) override;
  QCoro::Task<> keyDown(const QString& key) override;
  QCoro::Task<> keyUp(const QString& key) override;
  QCoro::Task<> typeText(const QString& text) override;
  QCoro::Task<> showCursor() override;
  QCoro::Task<> showLaser() override;
  QCoro::Task<> hideLaser() override;
  QCoro::Task<QString> getClipboard() override;
  QCoro::Task<> setClipboard(const QString& text) override;
  QCoro::Task<> mediaPlayPause() override;
  QCoro::Task<> mediaNext() override;
  QCoro::Task<> mediaPrevious() override;
  QCoro::Task<> volumeUp() override;
  QCoro::Task<> volumeDown() override;
  QCoro::Task<> volumeMute() override;
  QCoro::Task<std::optional<ValueMap>> getNowPlaying(bool includeArt = false) override;
  QCoro::Task<> mediaSeek(double position) override;
  QCoro::Task<> lockScreen() override;
  QCoro::Task<> sleepSystem() override;
  QCoro::Task<> shutdownSystem() override;
  QCoro::Task<> restartSystem() override;
  QCoro::Task<ValueList> getRunningApps() override;
  QCoro::Task<QString> getAppIcon(const QString& bundleId) override;
  QCoro::Task<> launchApp(const QString& bundleId) override;
  QCoro::Task<> moveWindowToDisplay(const QString& displayId) override;
  QCoro::Task<ValueList> getDisplays() override;
  QCoro::Task<bool> isAccessibilityTrusted() override;
  QCoro::Task<bool> requestAccessibilityPermission() override;
  QCoro::Task<> openAccessibilitySettings() override;
  QCoro::Task<bool> screenPermissionGranted() override;
  QCoro::Task<bool> requestScreenPermission() override;
  QCoro::Task<> openScreenRecordingSettings() override;
  QCoro::Task<bool> supportsWindowMove() override;
  QCoro::Task<bool> supportsNowPlaying() override;
  QCoro::Task<bool> supportsMediaSeek() override;
  QCoro::Task<engine::Value> captureScreen(std::optional<QString> display, bool force, std::int64_t maxWidth,
                                           std::int64_t quality) override;
  QCoro::Task<engine::Value> screenCursor(std::optional<QString> display) override;
  QCoro::Task<> resetScreenCapture() override;
  QCoro::Task<> toggleFullscreen() override;
  QCoro::Task<> minimizeForegroundWindow() override;

 private:
  struct Behaviour {
    std::shared_ptr<CallGate> gate;
    std::optional<QString> error;
  };

  engine::Value nextCaptureReply();
  // Records the call, then plays the behaviour queued for its method, if any.
  QCoro::Task<> record(const char* method, engine::Value args = engine::Value::object());

  template <class T>
  QCoro::Task<T> answerAfter(const char* method, T answer);
  template <class T>
  QCoro::Task<T> answerAfter(const char* method, engine::Value args, T answer);

  std::vector<Call> calls_;
  std::map<QString, std::deque<Behaviour>> behaviours_;
};

// Runs a command's task on the event loop until it ends (at most a few seconds)
// and returns the text of the error it failed with, if any. Unlike
// QCoro::waitFor it neither hangs nor loses a failure.
std::optional<std::string> finishTask(QCoro::Task<> task);

// Builds an argument object inline: callArgs({{"button", "left"}}).
engine::Value callArgs(std::initializer_list<std::pair<const char*, engine::Value>> entries);

}  // namespace glidex
