/*
 * Drives the tray icon and the single application window. `init` connects the window-close and
 * tray signals once, guarded by `listening_`, then sets the icon, tooltip and menu. A menu click
 * is matched by item id to its key, and each handler runs detached. The handlers replace the
 * window's screen through `installScreen` or `_showUploadUI`, then show the window. Closing the
 * window only hides it. Quit destroys the window and the tray, drops an unfinished incoming file
 * and ends through `exit_`. `onClose` removes the connections again.
 */
#include "app/core/services/tray_service.h"

#include <QCoreApplication>
#include <QFile>

#include "app/core/services/desktop/incoming_file.h"
#include "app/core/services/desktop/message_dispatcher.h"
#include "app/core/services/desktop_controller.h"
#include "app/core/theme/app_theme.h"
#include "app/core/utils/logger.h"
#include "app/main/glidex_desktop_app.h"
#include "app/presentation/screens/device_list_screen.h"
#include "app/presentation/screens/file_upload_screen.h"
#include "app/presentation/screens/preferences_window.h"
#include "app/presentation/screens/qr_window.h"
#include "engine/engine.h"
#include "engine/plugins/file_dialogs.h"
#include "engine/plugins/window_manager.h"
#include "engine/state/detached_task.h"
#include "engine/state/service_registry.h"

namespace glidex {
namespace {

const Logger trayLog;

// Control characters and the format characters that reorder or hide text (bidi
// overrides, isolates, zero-width marks) are left out of phone-chosen names.
QString plainDisplayName(const QString& name, int maxLength) {
  // At most `maxLength` + 1 units are reserved, since longer text is cut below.
  QString kept;
  kept.reserve(std::min<qsizetype>(name.size(), maxLength + 1));
  for (const QChar c : name) {
    const auto category = c.category();
    if (category == QChar::Other_Control || category == QChar::Other_Format ||
        category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
      continue;
    }
    kept.append(c);
  }
  // Trimming happens after filtering, so whitespace that was hidden behind removed characters is
  // trimmed too.
  kept = kept.trimmed();
  // Lengths count UTF-16 units. Example with `maxLength` 64 and 70 kept units: the first 64 units
  // plus "…" remain. If unit 64 is a high surrogate, only 63 remain.
  if (kept.size() > maxLength) {
    qsizetype cut = maxLength;
    if (kept.at(cut - 1).isHighSurrogate()) --cut;  // never split a surrogate pair
    kept = kept.left(cut) + QStringLiteral("\u2026");
  }
  return kept;
}

}  // namespace

const TrayService::ScreenPlacement TrayService::kQrPlacement{QStringLiteral("IP & QR Code"), QSize(350, 450)};
const TrayService::ScreenPlacement TrayService::kFilePlacement{QStringLiteral("File Transfer"), QSize(400, 380)};
const TrayService::ScreenPlacement TrayService::kDeviceListPlacement{QStringLiteral("Devices List"), QSize(550, 550)};
const TrayService::ScreenPlacement TrayService::kPreferencesPlacement{QStringLiteral("Preferences"), QSize(550, 550)};

std::vector<engine::TrayMenuItem> TrayService::menuItems() {
  std::vector<engine::TrayMenuItem> items;
  auto entry = [&items](const char* key, const char* label) {
    engine::TrayMenuItem item;
    item.key = QString::fromLatin1(key);
    item.label = QString::fromUtf8(label);
    items.push_back(item);
  };
  entry("show_qr", "Show IP & QR Code...");
  entry("send_file", "Send File to Mobile...");
  entry("device_list", "Device List...");
  entry("prefs", "Preferences...");
  // The separator has no key and is disabled, so a click on it matches none of the keys in
  // `onTrayMenuItemClick`.
  engine::TrayMenuItem separator;
  separator.separator = true;
  separator.disabled = true;
  items.push_back(separator);
  entry("quit", "Quit");
  return items;
}

// By default `QCoreApplication::exit` is used, which ends the event loop rather than stopping the
// process at once.
TrayService::TrayService() : exit_([](int code) { QCoreApplication::exit(code); }) {}

TrayService::~TrayService() = default;

engine::WindowManager& TrayService::window() { return engine::Engine::instance().plugin<engine::WindowManager>(); }

engine::SystemTray& TrayService::tray() { return engine::Engine::instance().plugin<engine::SystemTray>(); }

DesktopController& TrayService::controller() const {
  return engine::ServiceRegistry::instance().find<DesktopController>();
}

QCoro::Task<TrayService*> TrayService::init() {
  // `init` may run more than once. The flag keeps the signals from being connected twice, which
  // would run each handler twice per event. The tray set-up below still runs on every call.
  if (!listening_) {
    listening_ = true;
    connect(&window(), &engine::WindowManager::closeRequested, this,
            [this] { engine::startDetached(onWindowClose()); });
    connect(&tray(), &engine::SystemTray::menuItemClicked, this, &TrayService::onTrayMenuItemClick);
    connect(&tray(), &engine::SystemTray::mouseDown, this, &TrayService::onTrayMouseDown);
  }
  co_await _setupMacOSTray();
  co_return this;
}

QCoro::Task<> TrayService::_setupMacOSTray() {
  // Only a warning; the set-up still runs, and its failures are swallowed below.
  if (!engine::SystemTray::isSystemTrayAvailable()) {
    trayLog.warning(QStringLiteral("No system tray on this desktop: the tray icon is not shown; phones are still served"));
  }
  // A failure at any step ends the set-up; what was set before it stays.
  try {
    QFile asset(QString::fromLatin1(kIconAsset));
    // A missing icon asset ends the set-up before the tooltip and menu are set.
    if (!asset.open(QIODevice::ReadOnly)) co_return;
    const QByteArray bytes = asset.readAll();
    co_await tray().setIcon(bytes, kIconSize, /*isTemplate=*/false);
    co_await tray().setToolTip(QString::fromLatin1(kNormalToolTip));
    co_await tray().setContextMenu(menuItems());
  } catch (...) {
  }
}

QString TrayService::toolTipFor(bool streaming, const std::optional<QString>& viewerName) {
  if (!streaming) return QString::fromLatin1(kNormalToolTip);
  QString text = QString::fromUtf8(kStreamingToolTip);
  // A name that comes to "" after filtering still adds " by ".
  if (viewerName) text += QStringLiteral(" by ") + plainDisplayName(*viewerName, kMaxViewerName);
  return text;
}

QCoro::Task<> TrayService::setScreenStreaming(bool streaming, std::optional<QString> viewerName) {
  try {
    co_await tray().setToolTip(toolTipFor(streaming, viewerName));
  } catch (...) {
    // A tooltip that cannot be changed stays as it was.
  }
}

void TrayService::onTrayMouseDown(Qt::MouseButton button) {
  // Both left and right button presses open the context menu; other buttons are ignored.
  if (button == Qt::LeftButton || button == Qt::RightButton) engine::startDetached(tray().popUpContextMenu());
}

void TrayService::onTrayMenuItemClick(int id) {
  // The tray reports only an id, so the key is looked up in its current menu; an unknown id does
  // nothing.
  const auto& items = tray().menu();
  const auto found = std::find_if(items.begin(), items.end(), [id](const auto& item) { return item.id == id; });
  if (found == items.end()) return;
  const QString key = found->key;
  if (key == QLatin1String("show_qr")) {
    engine::startDetached(_handleShowQR());
  } else if (key == QLatin1String("send_file")) {
    engine::startDetached(_handleSendFile());
  } else if (key == QLatin1String("device_list")) {
    engine::startDetached(_handleDeviceList());
  } else if (key == QLatin1String("prefs")) {
    engine::startDetached(_handlePreferences());
  } else if (key == QLatin1String("quit")) {
    engine::startDetached(_handleQuit());
  }
}

QCoro::Task<> TrayService::installScreen(Screen* screen, ScreenPlacement placement) {
  auto* app = GlidexDesktopApp::current();
  if (!app) {
    // This function owns the screen: it deletes it before throwing, and otherwise hands it to
    // `replaceAll`. The exception ends the calling handler.
    delete screen;
    throw std::runtime_error("The window has no root view");
  }
  app->replaceAll(screen);
  auto& manager = window();
  // Title, then size, then centring, so the window is centred at its new size.
  co_await manager.setTitle(placement.title);
  co_await manager.setSize(placement.size);
  co_await manager.centerOnPointerScreen();
}

QCoro::Task<> TrayService::_handleShowQR() {
  co_await installScreen(new QRWindow(), kQrPlacement);
  co_await _showWindow();
}

QCoro::Task<> TrayService::_handleDeviceList() {
  co_await installScreen(new DeviceListScreen(), kDeviceListPlacement);
  co_await _showWindow();
}

QCoro::Task<> TrayService::_handlePreferences() {
  co_await installScreen(new PreferencesWindow(), kPreferencesPlacement);
  co_await _showWindow();
}

QCoro::Task<> TrayService::_handleSendFile() {
  // Only a keyed, authenticated phone may be offered a file.
  if (!FileUploadScreen::firstEligibleClient(controller())) {
    // The message is shown on the window, which is usually hidden: show it too.
    co_await _showWindow();
    if (auto* app = GlidexDesktopApp::current()) {
      FloatingMessageContent message;
      message.title = QStringLiteral("No Connection");
      message.text = QStringLiteral("Connect your phone to send files.");
      message.background = AppColors::error;
      message.textColour = Qt::white;
      message.duration = std::chrono::seconds(3);
      app->showFloatingMessage(message);
    }
    co_return;
  }
  // The window is shown before the file dialog opens.
  co_await _showWindow();
  auto& dialogs = engine::Engine::instance().plugin<engine::FileDialogs>();
  const std::optional<QString> path = co_await dialogs.openFile(QStringLiteral("Choose a file to send"));
  // A cancelled dialog gives no path and leaves the window as it is.
  if (!path) co_return;
  co_await _showUploadUI(*path);
}

// Unlike `installScreen`, a missing app returns silently. This screen also makes the window
// fixed-size and always on top.
QCoro::Task<> TrayService::_showUploadUI(QString path) {
  auto* app = GlidexDesktopApp::current();
  if (!app) co_return;
  app->replaceAll(new FileUploadScreen(path));
  auto& manager = window();
  co_await manager.setTitle(kFilePlacement.title);
  co_await manager.setSize(kFilePlacement.size);
  co_await manager.setResizable(false);
  co_await manager.setAlwaysOnTop(true);
  co_await manager.centerOnPointerScreen();
  co_await _showWindow();
}

QCoro::Task<> TrayService::_showWindow() {
  auto& manager = window();
  // A minimized window is restored first, so that show and focus bring it back into view.
  if (co_await manager.isMinimized()) co_await manager.restore();
  co_await manager.show();
  co_await manager.focus();
}

QCoro::Task<> TrayService::onWindowClose() { co_await window().hide(); }

QCoro::Task<> TrayService::_handleQuit() {
  // The window and the tray go first, then the incoming file, then the exit.
  co_await window().destroy();
  co_await tray().destroy();
  // Services are not torn down at exit, so close what holds a file open: an
  // unfinished incoming file is dropped (its temporary file goes with it).
  auto& registry = engine::ServiceRegistry::instance();
  // Resetting the sink drops the unfinished incoming file together with its temporary file.
  if (registry.isRegistered<DesktopController>()) registry.find<DesktopController>().incomingSink.reset();
  // Through the event loop, so the program's own exit path runs (files flushed).
  exit_(0);
}

void TrayService::onClose() {
  // A second call, or a call before `init`, does nothing.
  if (!listening_) return;
  listening_ = false;
  // At shutdown the engine may already be gone; `window()` and `tray()` would then have no plugin
  // to return, so disconnecting is skipped.
  if (engine::Engine::exists()) {
    disconnect(&window(), nullptr, this, nullptr);
    disconnect(&tray(), nullptr, this, nullptr);
  }
}

}  // namespace glidex
