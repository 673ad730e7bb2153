#include "host/main_host_window.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QPointer>

#include "host/applications/application_catalog.h"
#include "host/autostart_handler.h"
#include "host/capture/screen_capturer.h"
#include "host/control_channel_handler.h"
#include "host/input/keyboard_injector.h"
#include "host/input/pointer_injector.h"
#include "host/laser/laser_dot.h"
#include "host/linux/linux_system_actions.h"
#include "host/linux/mpris_media_players.h"
#include "host/linux/mpris_now_playing.h"
#include "host/linux/system_actions_power.h"
#include "host/media/scripted_media_players.h"
#include "host/now_playing/scripted_now_playing.h"
#include "host/platform/x11/x11_desktop.h"
#include "host/scripting/interpreter_path.h"
#include "host/scripting/osascript_runner.h"
#include "host/scripting/scripted_system_actions.h"
#include "host/window/front_window_mover.h"

namespace host {

MainHostWindow::MainHostWindow(std::shared_ptr<platform::Platform> platform, QObject* parent)
    : QObject(parent), platform_(std::move(platform)), permissions_(platform_->permissions(), platform_->workspace()) {
  areas_.pointer = std::make_unique<PointerInjector>(*platform_, permissions_, pointer_);
  areas_.keyboard = std::make_unique<KeyboardInjector>(platform_->inputEvents(), keyboard_);
  areas_.capture = std::make_unique<capture::ScreenCapturer>(*platform_, frame_);
  areas_.windowMover = std::make_unique<FrontWindowMover>(*platform_, permissions_);
  areas_.applications = std::make_unique<ApplicationCatalog>(*platform_);
  scriptRunner_ = std::make_shared<scripting::OsascriptRunner>(
      scripting::scriptInterpreterPath(QCoreApplication::applicationDirPath()));
  areas_.system = std::make_unique<scripting::ScriptedSystemActions>(scriptRunner_, platform_->inProcessScripting());
  areas_.media = std::make_unique<media::ScriptedMediaPlayers>(scriptRunner_, platform_->runningApplications(),
                                                               platform_->inputEvents());
  areas_.laser = std::make_unique<LaserDot>(*platform_, laser_);
  areas_.nowPlaying = std::make_shared<ScriptedNowPlaying>(scriptRunner_, platform_);
  if (dynamic_cast<platform::X11Desktop*>(platform_.get())) installLinuxMediaAreas();
}

void MainHostWindow::installLinuxMediaAreas() {
  // A real desktop: the volume from its sound server, players and now playing
  // from the MPRIS players on the session bus. Lock and power stay with the
  // areas built above.
  const linux_desktop::MprisBus bus(QDBusConnection::sessionBus());
  areas_.system = std::make_unique<linux_desktop::LinuxSystemActions>(
      std::make_unique<linux_desktop::PulseVolume>(),
      std::make_unique<linux_desktop::SystemActionsPower>(std::move(areas_.system)));
  areas_.media = std::make_unique<linux_desktop::MprisMediaPlayers>(bus, platform_->inputEvents());
  areas_.nowPlaying = std::make_shared<linux_desktop::MprisNowPlaying>(bus);
}

MainHostWindow::~MainHostWindow() = default;

void MainHostWindow::awakeFromNib(engine::BinaryMessenger& messenger, XdgAutostartEntry launchAtLogin) {
  // The messenger keeps the autostart handler; the channel object itself is not kept.
  engine::MethodChannel(messenger, QString::fromUtf8(kAutostartChannel))
      .setMethodCallHandler(
          [entry = std::move(launchAtLogin)](const engine::MethodCall& call, engine::MethodResult result) {
            handleAutostartCall(call, std::move(result), entry);
          });

  auto channel = std::make_unique<engine::MethodChannel>(messenger, QString::fromUtf8(kControlChannel));
  auto handler = std::make_shared<ControlChannelHandler>(QPointer<MainHostWindow>(this), platform_, &messenger);
  channel->setMethodCallHandler([handler](const engine::MethodCall& call, engine::MethodResult result) {
    handler->handleControlCall(call, std::move(result));
  });
  controlChannel_ = std::move(channel);

  // One call per change, never coalesced; the connection ends with the window.
  connect(&platform_->displays(), &platform::DisplayServer::screenParametersChanged, this,
          &MainHostWindow::notifyDisplaysChanged);
}

void MainHostWindow::becomeKeyWindow() { platform_->cursor().show(); }

void MainHostWindow::makeKeyAndOrderFront() { platform_->cursor().show(); }

void MainHostWindow::notifyDisplaysChanged() {
  if (!controlChannel_) return;
  controlChannel_->invokeMethod("displaysChanged", displays().listDisplays());
}

void MainHostWindow::runOnMain(std::function<void(MainHostWindow&)> work) {
  // The window is the context: a call queued for a window that is then
  // destroyed never runs.
  QMetaObject::invokeMethod(
      this, [this, work = std::move(work)] { work(*this); }, Qt::QueuedConnection);
}

}  // namespace host
