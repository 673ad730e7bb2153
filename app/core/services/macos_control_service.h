#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "app/core/services/system_control_service.h"
#include "app/core/utils/logger.h"
#include "engine/channels/method_channel.h"

namespace engine {
class BinaryMessenger;
}

namespace glidex {

class MoveCoalescer;

// The operating-system control interface over the host's control channel: every
// operation is one channel call (or a fixed sequence of them). Each wrapper turns a
// failed call into its default, logging it unless the operation is a silent one;
// only the button press and release let their failures through.
class MacOSControlService : public SystemControlService {
 public:
  static constexpr const char* kChannelName = "com.glidex/control";

  // On the running engine's library messenger.
  MacOSControlService();
  // On a given messenger (tests pair it with a scripted host).
  explicit MacOSControlService(engine::BinaryMessenger& messenger);
  ~MacOSControlService() override;

  QCoro::Task<> onInit() override;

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

  // Sends one whole-pixel move; the coalescer's sender.
  QCoro::Task<> _sendMove(double dx, double dy);

  // The one call the host makes: "displaysChanged". Every call is answered with null.
  void _handlePlatformCall(const engine::MethodCall& call, engine::MethodResult result);

  Logger log;

 private:
  // The host's reply; a channel error, "not implemented" or an undecodable reply throws.
  QCoro::Task<engine::Value> invoke(const char* method, engine::Value arguments = nullptr);
  // A call whose reply is ignored; a failure is logged with logText.
  QCoro::Task<> invokeLogged(const char* method, QString logText, engine::Value arguments = nullptr);
  // A boolean query; nullDefault stands in for a null reply when set (else null is a failure).
  QCoro::Task<bool> queryBool(const char* method, QString logText, bool failureDefault,
                              std::optional<bool> nullDefault);
  QCoro::Task<ValueList> queryMapList(const char* method, QString logText);
  QCoro::Task<bool> _supportsAppleEvents();
  QCoro::Task<> scrollCall(const char* method, QString logText, double v);
  MoveCoalescer& moves();

  engine::MethodChannel channel_;
  bool handlerInstalled_ = false;
  std::unique_ptr<MoveCoalescer> moves_;
};

}  // namespace glidex
