#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <string_view>

#include "engine/channels/method_channel.h"
#include "host/main_queue.h"
#include "host/platform/platform.h"

class QThreadPool;

namespace host {

class MainHostWindow;

// The handler of the control channel: every method of the contract, looked up
// by its exact name. It holds the main window weakly, so each method finds it
// gone once it has been destroyed and answers that method's default. Required
// keys are read before the window is looked at. The platform is held strongly:
// the rows that need no window keep working without it.
class ControlChannelHandler {
 public:
  // mainQueue: an object on the host thread; answers of background work are
  // posted to it.
  ControlChannelHandler(QPointer<MainHostWindow> window, std::shared_ptr<platform::Platform> platform,
                        QObject* mainQueue);

  // Answers every call exactly once: at once, except the now-playing query and
  // the seek, which answer from the host thread when their background work ends.
  void handleControlCall(const engine::MethodCall& call, engine::MethodResult result);

  using Row = void (ControlChannelHandler::*)(const engine::Value& arguments, engine::MethodResult result);
  struct Method {
    std::string_view name;
    Row row;
  };
  // The methods in contract order.
  static const std::vector<Method>& methodTable();

 private:
  void getRunningApps(const engine::Value& arguments, engine::MethodResult result);
  void getAppIcon(const engine::Value& arguments, engine::MethodResult result);
  void launchApp(const engine::Value& arguments, engine::MethodResult result);
  void moveMouse(const engine::Value& arguments, engine::MethodResult result);
  void getDisplays(const engine::Value& arguments, engine::MethodResult result);
  void supportsWindowMove(const engine::Value& arguments, engine::MethodResult result);
  void moveMouseAbs(const engine::Value& arguments, engine::MethodResult result);
  void moveWindowToDisplay(const engine::Value& arguments, engine::MethodResult result);
  void screenCaptureSupported(const engine::Value& arguments, engine::MethodResult result);
  void screenPermissionGranted(const engine::Value& arguments, engine::MethodResult result);
  void requestScreenPermission(const engine::Value& arguments, engine::MethodResult result);
  void openScreenRecordingSettings(const engine::Value& arguments, engine::MethodResult result);
  void captureScreen(const engine::Value& arguments, engine::MethodResult result);
  void resetScreenCapture(const engine::Value& arguments, engine::MethodResult result);
  void screenCursor(const engine::Value& arguments, engine::MethodResult result);
  void hideCursor(const engine::Value& arguments, engine::MethodResult result);
  void showCursor(const engine::Value& arguments, engine::MethodResult result);
  void isAccessibilityTrusted(const engine::Value& arguments, engine::MethodResult result);
  void requestAccessibilityPermission(const engine::Value& arguments, engine::MethodResult result);
  void openAccessibilitySettings(const engine::Value& arguments, engine::MethodResult result);
  void debugWarp(const engine::Value& arguments, engine::MethodResult result);
  void click(const engine::Value& arguments, engine::MethodResult result);
  void doubleClick(const engine::Value& arguments, engine::MethodResult result);
  void mouseDown(const engine::Value& arguments, engine::MethodResult result);
  void mouseUp(const engine::Value& arguments, engine::MethodResult result);
  void scroll(const engine::Value& arguments, engine::MethodResult result);
  void scrollHorizontal(const engine::Value& arguments, engine::MethodResult result);
  void keyPress(const engine::Value& arguments, engine::MethodResult result);
  void keyDown(const engine::Value& arguments, engine::MethodResult result);
  void keyUp(const engine::Value& arguments, engine::MethodResult result);
  void typeText(const engine::Value& arguments, engine::MethodResult result);
  void showLaser(const engine::Value& arguments, engine::MethodResult result);
  void hideLaser(const engine::Value& arguments, engine::MethodResult result);
  void getVolumeLevel(const engine::Value& arguments, engine::MethodResult result);
  void supportsNowPlaying(const engine::Value& arguments, engine::MethodResult result);
  void getNowPlaying(const engine::Value& arguments, engine::MethodResult result);
  void mediaSeek(const engine::Value& arguments, engine::MethodResult result);
  void mediaPlayPause(const engine::Value& arguments, engine::MethodResult result);
  void mediaNext(const engine::Value& arguments, engine::MethodResult result);
  void mediaPrevious(const engine::Value& arguments, engine::MethodResult result);
  void volumeUp(const engine::Value& arguments, engine::MethodResult result);
  void volumeDown(const engine::Value& arguments, engine::MethodResult result);
  void volumeMute(const engine::Value& arguments, engine::MethodResult result);
  void lockScreen(const engine::Value& arguments, engine::MethodResult result);
  void sleepSystem(const engine::Value& arguments, engine::MethodResult result);
  void shutdownSystem(const engine::Value& arguments, engine::MethodResult result);
  void restartSystem(const engine::Value& arguments, engine::MethodResult result);
  void getClipboard(const engine::Value& arguments, engine::MethodResult result);
  void setClipboard(const engine::Value& arguments, engine::MethodResult result);

  // The sandbox test of the two capability rows.
  bool runsOutsideSandbox() const;
  void laserRow(engine::MethodResult result, bool show);
  template <class Work>
  void inBackground(QThreadPool& pool, engine::MethodResult result, Work work);
  // Runs work(area) on a background queue with the now-playing area, null once it is gone.
  template <class Work>
  void withNowPlaying(QThreadPool& pool, engine::MethodResult result, Work work);

  QPointer<MainHostWindow> window_;
  std::shared_ptr<platform::Platform> platform_;
  std::shared_ptr<MainQueue> mainQueue_;
};

}  // namespace host
