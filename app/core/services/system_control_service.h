#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "engine/channels/value.h"
#include "engine/state/observable.h"
#include "engine/state/service.h"

namespace glidex {

// A display map or application entry as the host sends it (string keys, plain values).
using ValueMap = engine::Value;  // always an object
using ValueList = std::vector<engine::Value>;

// The application library's operating-system control interface: every action on
// the desktop goes through it. Users find it in the service registry by this type.
class SystemControlService : public engine::Service {
 public:
  using DisplaysChangedCallback = std::function<void(const ValueList& displays)>;

  engine::Observable<double> mouseSensitivity{2.0};
  DisplaysChangedCallback displaysChangedCallback;

  // Pointer.
  virtual QCoro::Task<> moveMouse(double dx, double dy) = 0;
  virtual QCoro::Task<> moveMouseAbs(double x, double y, std::optional<QString> display) = 0;
  virtual QCoro::Task<> click(const QString& button) = 0;
  virtual QCoro::Task<> doubleClick() = 0;
  virtual QCoro::Task<> mouseDown(const QString& button) = 0;  // failures reach the caller
  virtual QCoro::Task<> mouseUp(const QString& button) = 0;    // failures reach the caller
  virtual QCoro::Task<> scroll(double v) = 0;
  virtual QCoro::Task<> scrollHorizontal(double v) = 0;

  // Keyboard and text.
  virtual QCoro::Task<> keyPress(const QString& key) = 0;
  virtual QCoro::Task<> keyDown(const QString& key) = 0;
  virtual QCoro::Task<> keyUp(const QString& key) = 0;
  virtual QCoro::Task<> typeText(const QString& text) = 0;

  // Cursor and laser.
  virtual QCoro::Task<> showCursor() = 0;
  virtual QCoro::Task<> showLaser() = 0;
  virtual QCoro::Task<> hideLaser() = 0;

  // Clipboard.
  virtual QCoro::Task<QString> getClipboard() = 0;
  virtual QCoro::Task<> setClipboard(const QString& text) = 0;

  // Media, volume, now playing.
  virtual QCoro::Task<> mediaPlayPause() = 0;
  virtual QCoro::Task<> mediaNext() = 0;
  virtual QCoro::Task<> mediaPrevious() = 0;
  virtual QCoro::Task<> volumeUp() = 0;
  virtual QCoro::Task<> volumeDown() = 0;
  virtual QCoro::Task<> volumeMute() = 0;
  virtual QCoro::Task<std::optional<ValueMap>> getNowPlaying(bool includeArt = false) = 0;
  virtual QCoro::Task<> mediaSeek(double position) = 0;

  // Power.
  virtual QCoro::Task<> lockScreen() = 0;
  virtual QCoro::Task<> sleepSystem() = 0;
  virtual QCoro::Task<> shutdownSystem() = 0;
  virtual QCoro::Task<> restartSystem() = 0;

  // Applications, windows, displays.
  virtual QCoro::Task<ValueList> getRunningApps() = 0;
  virtual QCoro::Task<QString> getAppIcon(const QString& bundleId) = 0;
  virtual QCoro::Task<> launchApp(const QString& bundleId) = 0;
  virtual QCoro::Task<> moveWindowToDisplay(const QString& displayId) = 0;
  virtual QCoro::Task<ValueList> getDisplays() = 0;

  // Permissions and features.
  virtual QCoro::Task<bool> isAccessibilityTrusted() = 0;
  virtual QCoro::Task<bool> requestAccessibilityPermission() = 0;
  virtual QCoro::Task<> openAccessibilitySettings() = 0;
  virtual QCoro::Task<bool> screenPermissionGranted() = 0;
  virtual QCoro::Task<bool> requestScreenPermission() = 0;
  virtual QCoro::Task<> openScreenRecordingSettings() = 0;
  virtual QCoro::Task<bool> supportsWindowMove() = 0;
  virtual QCoro::Task<bool> supportsNowPlaying() = 0;
  virtual QCoro::Task<bool> supportsMediaSeek() = 0;

  // Screen capture: the raw reply map of the host, parsed by the screen-sharing values.
  virtual QCoro::Task<engine::Value> captureScreen(std::optional<QString> display, bool force, std::int64_t maxWidth,
                                                   std::int64_t quality) = 0;
  virtual QCoro::Task<engine::Value> screenCursor(std::optional<QString> display) = 0;
  virtual QCoro::Task<> resetScreenCapture() = 0;

  // Composite operations.
  virtual QCoro::Task<> toggleFullscreen() = 0;
  virtual QCoro::Task<> minimizeForegroundWindow() = 0;

  // keyUp of every modifier name a phone may hold, each awaited, none stopping the rest.
  QCoro::Task<> releaseModifiers();
};

}  // namespace glidex
