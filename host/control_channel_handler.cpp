#include "host/control_channel_handler.h"

#include <QThreadPool>
#include <unordered_map>

#include "host/channel_arguments.h"
#include "host/main_host_window.h"

namespace host {

using engine::MethodResult;
using engine::Value;

namespace {

constexpr const char* kSandboxVariable = "APP_SANDBOX_CONTAINER_ID";
constexpr int kVolumeWhenGone = 50;

// The system's global concurrent queues, one per quality of service. They grow
// a thread for work that waits (a script, a download) rather than holding the
// next query back behind it, so neither is capped at the number of cores.
enum class QualityOfService { Utility, UserInitiated };
constexpr int kBackgroundThreadLimit = 64;

QThreadPool& backgroundQueue(QualityOfService qos) {
  const auto make = [](QThread::Priority priority) -> QThreadPool& {
    // Never destroyed, like the system's queues: exit never waits on a script.
    auto& pool = *new QThreadPool;
    pool.setMaxThreadCount(kBackgroundThreadLimit);
    pool.setThreadPriority(priority);
    return pool;
  };
  static QThreadPool& utility = make(QThread::LowPriority);
  static QThreadPool& userInitiated = make(QThread::NormalPriority);
  return qos == QualityOfService::Utility ? utility : userInitiated;
}

// Runs an area's operation when the window is there and the area is built:
// the window gone answers `gone`, an area not built yet answers not implemented.
template <class Area, class Action>
void serve(const QPointer<MainHostWindow>& window, std::unique_ptr<Area> HostAreas::*area, MethodResult& result,
           Value gone, Action action) {
  if (!window) {
    result.success(std::move(gone));
    return;
  }
  Area* served = (window->areas().*area).get();
  if (!served) {
    result.notImplemented();
    return;
  }
  if constexpr (std::is_void_v<std::invoke_result_t<Action, Area&>>) {
    action(*served);
    result.success(nullptr);
  } else {
    result.success(Value(action(*served)));
  }
}

// A row whose one text argument is needed: without it the row answers null and
// does nothing; with it the area's operation gets the text.
template <class Area>
void serveWithText(const QPointer<MainHostWindow>& window, std::unique_ptr<Area> HostAreas::*area,
                   const Value& arguments, const char* key, MethodResult& result,
                   void (Area::*operation)(const QString&)) {
  const auto text = ChannelArguments(arguments).text(key);
  if (!text) {
    result.success(nullptr);
    return;
  }
  serve(window, area, result, nullptr, [&](Area& a) { (a.*operation)(*text); });
}

// A scroll row: "amount" and "direction" are both needed, otherwise null and nothing posted.
void serveScroll(const QPointer<MainHostWindow>& window, const Value& arguments, MethodResult& result,
                 void (PointerInjection::*post)(std::int64_t amount, std::int64_t direction)) {
  const ChannelArguments args(arguments);
  const auto amount = args.integer("amount");
  const auto direction = args.integer("direction");
  if (!amount || !direction) {
    result.success(nullptr);
    return;
  }
  serve(window, &HostAreas::pointer, result, nullptr, [&](PointerInjection& p) { (p.*post)(*amount, *direction); });
}

}  // namespace

ControlChannelHandler::ControlChannelHandler(QPointer<MainHostWindow> window,
                                             std::shared_ptr<platform::Platform> platform, QObject* mainQueue)
    : window_(std::move(window)), platform_(std::move(platform)), mainQueue_(MainQueue::create(mainQueue)) {}

const std::vector<ControlChannelHandler::Method>& ControlChannelHandler::methodTable() {
  using H = ControlChannelHandler;
  static const std::vector<Method> table = {
      {"getRunningApps", &H::getRunningApps},
      {"getAppIcon", &H::getAppIcon},
      {"launchApp", &H::launchApp},
      {"moveMouse", &H::moveMouse},
      {"getDisplays", &H::getDisplays},
      {"supportsWindowMove", &H::supportsWindowMove},
      {"moveMouseAbs", &H::moveMouseAbs},
      {"moveWindowToDisplay", &H::moveWindowToDisplay},
      {"screenCaptureSupported", &H::screenCaptureSupported},
      {"screenPermissionGranted", &H::screenPermissionGranted},
      {"requestScreenPermission", &H::requestScreenPermission},
      {"openScreenRecordingSettings", &H::openScreenRecordingSettings},
      {"captureScreen", &H::captureScreen},
      {"resetScreenCapture", &H::resetScreenCapture},
      {"screenCursor", &H::screenCursor},
      {"hideCursor", &H::hideCursor},
      {"showCursor", &H::showCursor},
      {"isAccessibilityTrusted", &H::isAccessibilityTrusted},
      {"requestAccessibilityPermission", &H::requestAccessibilityPermission},
      {"openAccessibilitySettings", &H::openAccessibilitySettings},
      {"debugWarp", &H::debugWarp},
      {"click", &H::click},
      {"doubleClick", &H::doubleClick},
      {"mouseDown", &H::mouseDown},
      {"mouseUp", &H::mouseUp},
      {"scroll", &H::scroll},
      {"scrollHorizontal", &H::scrollHorizontal},
      {"keyPress", &H::keyPress},
      {"keyDown", &H::keyDown},
      {"keyUp", &H::keyUp},
      {"typeText", &H::typeText},
      {"showLaser", &H::showLaser},
      {"hideLaser", &H::hideLaser},
      {"getVolumeLevel", &H::getVolumeLevel},
      {"supportsNowPlaying", &H::supportsNowPlaying},
      {"getNowPlaying", &H::getNowPlaying},
      {"mediaSeek", &H::mediaSeek},
      {"mediaPlayPause", &H::mediaPlayPause},
      {"mediaNext", &H::mediaNext},
      {"mediaPrevious", &H::mediaPrevious},
      {"volumeUp", &H::volumeUp},
      {"volumeDown", &H::volumeDown},
      {"volumeMute", &H::volumeMute},
      {"lockScreen", &H::lockScreen},
      {"sleepSystem", &H::sleepSystem},
      {"shutdownSystem", &H::shutdownSystem},
      {"restartSystem", &H::restartSystem},
      {"getClipboard", &H::getClipboard},
      {"setClipboard", &H::setClipboard},
  };
  return table;
}

void ControlChannelHandler::handleControlCall(const engine::MethodCall& call, MethodResult result) {
  // Names are unique, so an exact lookup selects what a scan in table order would.
  static const auto byName = [] {
    std::unordered_map<std::string_view, Row> map;
    for (const Method& m : methodTable()) map.emplace(m.name, m.row);
    return map;
  }();
  const auto it = byName.find(call.method);
  if (it == byName.end()) {
    result.notImplemented();
    return;
  }
  (this->*(it->second))(call.arguments, std::move(result));
}

// --- Applications ---

void ControlChannelHandler::getRunningApps(const Value&, MethodResult result) {
  serve(window_, &HostAreas::applications, result, nullptr, [](Applications& a) { return a.listApps(); });
}

void ControlChannelHandler::getAppIcon(const Value& arguments, MethodResult result) {
  const auto bundleId = ChannelArguments(arguments).text("bundleId");
  if (!bundleId) {
    result.success("");
    return;
  }
  serve(window_, &HostAreas::applications, result, "",
        [&](Applications& a) { return a.appIconPngBase64(*bundleId).toStdString(); });
}

void ControlChannelHandler::launchApp(const Value& arguments, MethodResult result) {
  const auto bundleId = ChannelArguments(arguments).text("bundleId");
  if (!bundleId) {
    result.respond(invalidArgumentsError(kInvalidArgumentsCode, "bundleId required", nullptr));
    return;
  }
  serve(window_, &HostAreas::applications, result, nullptr, [&](Applications& a) { a.launchAppByBundleId(*bundleId); });
}

// --- Pointer ---

void ControlChannelHandler::moveMouse(const Value& arguments, MethodResult result) {
  const ChannelArguments args(arguments);
  const auto dx = args.real("dx");
  const auto dy = args.real("dy");
  if (!dx || !dy) {
    result.respond(invalidArgumentsError(kInvalidArgumentsCode, "Invalid arguments", nullptr));
    return;
  }
  serve(window_, &HostAreas::pointer, result, nullptr, [&](PointerInjection& p) { p.moveMouseBy(*dx, *dy); });
}

void ControlChannelHandler::moveMouseAbs(const Value& arguments, MethodResult result) {
  const ChannelArguments args(arguments);
  const auto x = args.real("x");
  const auto y = args.real("y");
  if (!x || !y) {
    result.respond(invalidArgumentsError(kInvalidArgumentsCode, "x and y required", nullptr));
    return;
  }
  serve(window_, &HostAreas::pointer, result, nullptr,
        [&](PointerInjection& p) { p.moveMouseTo(*x, *y, args.text("display")); });
}

void ControlChannelHandler::click(const Value& arguments, MethodResult result) {
  serveWithText(window_, &HostAreas::pointer, arguments, "button", result, &PointerInjection::clickButton);
}

void ControlChannelHandler::doubleClick(const Value&, MethodResult result) {
  serve(window_, &HostAreas::pointer, result, nullptr, [](PointerInjection& p) { p.doubleClickAtCursor(); });
}

void ControlChannelHandler::mouseDown(const Value& arguments, MethodResult result) {
  const QString button = ChannelArguments(arguments).text("button").value_or(QStringLiteral("left"));
  serve(window_, &HostAreas::pointer, result, nullptr, [&](PointerInjection& p) {
    // Recorded before the press, so moves from now on are drags of this button.
    window_->pointerState().heldMouseButton = button;
    p.pressMouseButton(button);
  });
}

void ControlChannelHandler::mouseUp(const Value& arguments, MethodResult result) {
  const QString button = ChannelArguments(arguments).text("button").value_or(QStringLiteral("left"));
  serve(window_, &HostAreas::pointer, result, nullptr, [&](PointerInjection& p) {
    p.releaseMouseButton(button);
    // Whatever button was named, nothing is held any more.
    if (window_) window_->pointerState().heldMouseButton.reset();
  });
}

void ControlChannelHandler::scroll(const Value& arguments, MethodResult result) {
  serveScroll(window_, arguments, result, &PointerInjection::postVerticalScroll);
}

void ControlChannelHandler::scrollHorizontal(const Value& arguments, MethodResult result) {
  serveScroll(window_, arguments, result, &PointerInjection::postHorizontalScroll);
}

// --- Displays and the cursor ---

void ControlChannelHandler::getDisplays(const Value&, MethodResult result) {
  if (!window_) {
    result.success(Value::array());
    return;
  }
  result.success(window_->displays().listDisplays());
}

void ControlChannelHandler::screenCursor(const Value& arguments, MethodResult result) {
  const auto display = ChannelArguments(arguments).text("display");
  if (!window_) {
    result.success(nullptr);
    return;
  }
  result.success(window_->displays().cursorOnDisplay(display));
}

void ControlChannelHandler::hideCursor(const Value&, MethodResult result) {
  platform_->cursor().hide();
  result.success(nullptr);
}

void ControlChannelHandler::showCursor(const Value&, MethodResult result) {
  platform_->cursor().show();
  result.success(nullptr);
}

void ControlChannelHandler::debugWarp(const Value& arguments, MethodResult result) {
  const ChannelArguments args(arguments);
  const auto x = args.real("x");
  const auto y = args.real("y");
  if (!window_) {
    result.success(nullptr);
    return;
  }
  if (x && y) {
    // Exactly there: no flip, no clamping, no accessibility guard, no event.
    platform_->cursor().warp({*x, *y});
  } else {
    window_->displays().warpToMainScreenCenter();
  }
  result.success(nullptr);
}

// --- Capabilities ---

bool ControlChannelHandler::runsOutsideSandbox() const {
  return !environmentValue(QString::fromUtf8(kSandboxVariable), platform_->environment().variables());
}

void ControlChannelHandler::supportsWindowMove(const Value&, MethodResult result) {
  // A mover that cannot move now (no window manager) is not offered to phones.
  const WindowMover* mover = window_ ? window_->areas().windowMover.get() : nullptr;
  result.success(runsOutsideSandbox() && (!mover || mover->canMoveWindows()));
}

void ControlChannelHandler::supportsNowPlaying(const Value&, MethodResult result) {
  // A desktop whose now-playing area has nowhere to ask (no session bus) has nothing to report.
  const bool served = !window_ || !window_->areas().nowPlaying || window_->areas().nowPlaying->isAvailable();
  result.success(runsOutsideSandbox() && served);
}

// --- Window move ---

void ControlChannelHandler::moveWindowToDisplay(const Value& arguments, MethodResult result) {
  const auto display = ChannelArguments(arguments).text("display");
  if (!display) {
    result.respond(invalidArgumentsError(kInvalidArgumentsCode, "display required", nullptr));
    return;
  }
  serve(window_, &HostAreas::windowMover, result, nullptr,
        [&](WindowMover& m) { m.moveFrontWindowToDisplay(*display); });
}

// --- Screen capture and recording permission ---

void ControlChannelHandler::screenCaptureSupported(const Value&, MethodResult result) { result.success(true); }

void ControlChannelHandler::screenPermissionGranted(const Value&, MethodResult result) {
  result.success(Permissions::screenRecordingPreflight(platform_->permissions()));
}

void ControlChannelHandler::requestScreenPermission(const Value&, MethodResult result) {
  result.success(Permissions::screenRecordingRequest(platform_->permissions()));
}

void ControlChannelHandler::openScreenRecordingSettings(const Value&, MethodResult result) {
  Permissions::openScreenRecordingSettings(platform_->workspace());
  result.success(nullptr);
}

void ControlChannelHandler::captureScreen(const Value& arguments, MethodResult result) {
  // Arguments that are not a map read as an empty one: every key takes its default.
  const ChannelArguments args(arguments);
  const auto display = args.text("display");
  const std::int64_t maxWidth = args.integer("maxWidth").value_or(1280);
  const std::int64_t quality = args.integer("quality").value_or(60);
  const bool force = args.boolean("force").value_or(false);
  serve(window_, &HostAreas::capture, result, nullptr,
        [&](ScreenCapture& c) { return c.captureDisplayFrame(display, maxWidth, quality, force); });
}

void ControlChannelHandler::resetScreenCapture(const Value&, MethodResult result) {
  serve(window_, &HostAreas::capture, result, nullptr, [](ScreenCapture& c) { c.resetFrameCache(); });
}

// --- Accessibility ---

void ControlChannelHandler::isAccessibilityTrusted(const Value&, MethodResult result) {
  result.success(window_ ? window_->permissions().queryAccessibilityTrust() : false);
}

void ControlChannelHandler::requestAccessibilityPermission(const Value&, MethodResult result) {
  result.success(window_ ? window_->permissions().requestAccessibility() : false);
}

void ControlChannelHandler::openAccessibilitySettings(const Value&, MethodResult result) {
  if (window_) window_->permissions().openAccessibilityPane();
  result.success(nullptr);
}

// --- Keyboard ---

void ControlChannelHandler::keyPress(const Value& arguments, MethodResult result) {
  serveWithText(window_, &HostAreas::keyboard, arguments, "key", result, &KeyboardInjection::tapKey);
}

void ControlChannelHandler::keyDown(const Value& arguments, MethodResult result) {
  serveWithText(window_, &HostAreas::keyboard, arguments, "key", result, &KeyboardInjection::pressKey);
}

void ControlChannelHandler::keyUp(const Value& arguments, MethodResult result) {
  serveWithText(window_, &HostAreas::keyboard, arguments, "key", result, &KeyboardInjection::releaseKey);
}

void ControlChannelHandler::typeText(const Value& arguments, MethodResult result) {
  serveWithText(window_, &HostAreas::keyboard, arguments, "text", result, &KeyboardInjection::typeUnicodeText);
}

// --- Laser ---

void ControlChannelHandler::laserRow(MethodResult result, bool show) {
  if (!window_) {
    result.success(nullptr);
    return;
  }
  if (!window_->areas().laser) {
    result.notImplemented();
    return;
  }
  // Answered first; the overlay changes after this call, from the host's queue.
  result.success(nullptr);
  window_->runOnMain([show](MainHostWindow& w) {
    if (LaserOverlay* laser = w.areas().laser.get()) show ? laser->showLaserOverlay() : laser->hideLaserOverlay();
  });
}

void ControlChannelHandler::showLaser(const Value&, MethodResult result) { laserRow(std::move(result), true); }

void ControlChannelHandler::hideLaser(const Value&, MethodResult result) { laserRow(std::move(result), false); }

// --- Volume, power, lock ---

void ControlChannelHandler::getVolumeLevel(const Value&, MethodResult result) {
  serve(window_, &HostAreas::system, result, kVolumeWhenGone, [](SystemActions& s) { return s.readOutputVolume(); });
}

void ControlChannelHandler::volumeUp(const Value&, MethodResult result) {
  serve(window_, &HostAreas::system, result, nullptr, [](SystemActions& s) { s.volumeUp(); });
}

void ControlChannelHandler::volumeDown(const Value&, MethodResult result) {
  serve(window_, &HostAreas::system, result, nullptr, [](SystemActions& s) { s.volumeDown(); });
}

void ControlChannelHandler::volumeMute(const Value&, MethodResult result) {
  serve(window_, &HostAreas::system, result, nullptr, [](SystemActions& s) { s.volumeMute(); });
}

void ControlChannelHandler::lockScreen(const Value&, MethodResult result) {
  serve(window_, &HostAreas::system, result, nullptr, [](SystemActions& s) { s.lockScreen(); });
}

void ControlChannelHandler::sleepSystem(const Value&, MethodResult result) {
  serve(window_, &HostAreas::system, result, nullptr, [](SystemActions& s) { s.sleepSystem(); });
}

void ControlChannelHandler::shutdownSystem(const Value&, MethodResult result) {
  serve(window_, &HostAreas::system, result, nullptr, [](SystemActions& s) { s.shutdownSystem(); });
}

void ControlChannelHandler::restartSystem(const Value&, MethodResult result) {
  serve(window_, &HostAreas::system, result, nullptr, [](SystemActions& s) { s.restartSystem(); });
}

// --- Media ---

void ControlChannelHandler::mediaPlayPause(const Value&, MethodResult result) {
  serve(window_, &HostAreas::media, result, nullptr, [](MediaPlayers& m) { m.togglePlayback(); });
}

void ControlChannelHandler::mediaNext(const Value&, MethodResult result) {
  serve(window_, &HostAreas::media, result, nullptr, [](MediaPlayers& m) { m.skipToNextTrack(); });
}

void ControlChannelHandler::mediaPrevious(const Value&, MethodResult result) {
  serve(window_, &HostAreas::media, result, nullptr, [](MediaPlayers& m) { m.skipToPreviousTrack(); });
}

// --- Now playing: background work, answered from the host's queue ---

template <class Work>
void ControlChannelHandler::inBackground(QThreadPool& pool, MethodResult result, Work work) {
  // std::function needs copies: the answer slot is shared by the two hops.
  auto answer = std::make_shared<MethodResult>(std::move(result));
  pool.start([answer, queue = mainQueue_, work = std::move(work)]() mutable {
    auto value = std::make_shared<Value>(work());
    // No host queue any more: the answer slot is dropped and reads as not implemented.
    queue->post([answer, value] { answer->success(std::move(*value)); });
  });
}

template <class Work>
void ControlChannelHandler::withNowPlaying(QThreadPool& pool, MethodResult result, Work work) {
  std::weak_ptr<NowPlaying> nowPlaying;
  if (window_) {
    if (!window_->areas().nowPlaying) {
      result.notImplemented();
      return;
    }
    nowPlaying = window_->areas().nowPlaying;
  }
  // Held weakly: the area may be gone by the time the background work runs. A
  // worker left holding the last reference hands it back to the host thread: the
  // area owns objects of that thread (the platform and its notifiers), which
  // must never be destroyed on another while that thread still polls them.
  inBackground(pool, std::move(result), [nowPlaying, queue = mainQueue_, work = std::move(work)]() -> Value {
    auto area = nowPlaying.lock();
    Value value = work(area.get());
    // Reset inside the call: the posted functor itself may be freed by either thread.
    if (area) queue->post([area = std::move(area)]() mutable { area.reset(); });
    return value;
  });
}

void ControlChannelHandler::getNowPlaying(const Value& arguments, MethodResult result) {
  const bool includeArt = ChannelArguments(arguments).boolean("includeArt").value_or(false);
  withNowPlaying(
      backgroundQueue(QualityOfService::Utility), std::move(result),
      [includeArt](NowPlaying* area) -> Value { return area ? area->findNowPlaying(includeArt) : Value(nullptr); });
}

void ControlChannelHandler::mediaSeek(const Value& arguments, MethodResult result) {
  const double position = ChannelArguments(arguments).real("position").value_or(0.0);
  withNowPlaying(backgroundQueue(QualityOfService::UserInitiated), std::move(result),
                 [position](NowPlaying* area) -> Value {
                   if (area) area->seekActivePlayer(position);
                   return nullptr;
                 });
}

// --- Clipboard ---

void ControlChannelHandler::getClipboard(const Value&, MethodResult result) {
  // The contents never reach a log line.
  result.success(platform_->pasteboard().plainText().value_or(QString()).toStdString());
}

void ControlChannelHandler::setClipboard(const Value& arguments, MethodResult result) {
  const auto text = ChannelArguments(arguments).text("text");
  if (!text) {
    result.success(false);
    return;
  }
  platform::Pasteboard& pasteboard = platform_->pasteboard();
  pasteboard.clearContents();
  pasteboard.setPlainText(*text);
  result.success(true);
}

}  // namespace host
