#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "engine/plugins/system_tray.h"
#include "engine/state/service.h"

namespace engine {
class WindowManager;
}

namespace glidex {

class DesktopController;
class Screen;

// The tray icon with its tooltip and context menu, and the one window whose
// content the menu switches: close only hides it, "Quit" ends the program.
class TrayService : public QObject, public engine::Service {
  Q_OBJECT

 public:
  static constexpr const char* kIconAsset = ":/images/tray_icon.png";
  static constexpr int kIconSize = 18;
  static constexpr const char* kNormalToolTip = "Vantor: Glidex Desktop";
  static constexpr const char* kStreamingToolTip = "\U0001F534 Vantor: screen is being viewed";
  // The longest viewer name the tooltip shows, in characters.
  static constexpr int kMaxViewerName = 64;

  // The menu in its order: key and label; an empty key is the separator.
  static std::vector<engine::TrayMenuItem> menuItems();

  // Where each screen goes: its window title and size.
  struct ScreenPlacement {
    QString title;
    QSize size;
  };
  static const ScreenPlacement kQrPlacement;
  static const ScreenPlacement kFilePlacement;
  static const ScreenPlacement kDeviceListPlacement;
  static const ScreenPlacement kPreferencesPlacement;

  TrayService();
  ~TrayService() override;

  // Listens to the window and the tray, then sets up the icon, tooltip and menu.
  QCoro::Task<TrayService*> init();

  QCoro::Task<> setScreenStreaming(bool streaming, std::optional<QString> viewerName = std::nullopt);
  // The tooltip for a streaming state; the viewer's name is shown as plain text
  // without control or direction characters, cut to kMaxViewerName.
  static QString toolTipFor(bool streaming, const std::optional<QString>& viewerName);

  void onTrayMenuItemClick(int id);
  void onTrayMouseDown(Qt::MouseButton button);
  QCoro::Task<> onWindowClose();
  void onClose() override;

  QCoro::Task<> _setupMacOSTray();
  QCoro::Task<> _handleShowQR();
  QCoro::Task<> _handleSendFile();
  QCoro::Task<> _showUploadUI(QString path);
  QCoro::Task<> _handleDeviceList();
  QCoro::Task<> _handlePreferences();
  QCoro::Task<> _showWindow();
  QCoro::Task<> _handleQuit();

  // Replaces the window's content with the screen and places the window:
  // title, size, then centred on the display under the pointer.
  static QCoro::Task<> installScreen(Screen* screen, ScreenPlacement placement);

  // What ends the program on "Quit" (tests keep their process).
  void setExitHandlerForTests(std::function<void(int)> exit) { exit_ = std::move(exit); }

 private:
  static engine::WindowManager& window();
  static engine::SystemTray& tray();
  DesktopController& controller() const;

  std::function<void(int)> exit_;
  bool listening_ = false;
};

}  // namespace glidex
