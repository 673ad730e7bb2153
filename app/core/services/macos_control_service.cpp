#include "app/core/services/macos_control_service.h"

#include <cmath>
#include <stdexcept>

#include "app/core/services/desktop/scroll_math.h"
#include "app/core/services/move_coalescer.h"
#include "engine/channels/binary_messenger.h"
#include "engine/engine.h"
#include "engine/state/uncaught_errors.h"

namespace glidex {
namespace {

using engine::Value;

// A failed control-channel call: the host's error, "not implemented", or a reply of
// the wrong kind.
class ControlCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Argument maps are built outside the coroutines (GCC 12 mishandles braced
// literals in coroutine frames).
Value mapOf(const char* key, Value value) {
  Value map = Value::object();
  map[key] = std::move(value);
  return map;
}

Value moveArguments(double dx, double dy) {
  Value map = Value::object();
  map["dx"] = dx;
  map["dy"] = dy;
  return map;
}

const char* kindName(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "a boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "an integer";
    case Value::value_t::number_float:
      return "a float";
    case Value::value_t::string:
      return "a string";
    case Value::value_t::binary:
      return "a byte array";
    case Value::value_t::array:
      return "a list";
    case Value::value_t::object:
      return "a map";
    case Value::value_t::discarded:
      break;
  }
  return "an unknown value";
}

[[noreturn]] void badReply(const char* expected, const Value& reply) {
  throw ControlCallError(std::string("expected ") + expected + " reply, got " + kindName(reply));
}

QString failureText() { return QString::fromStdString(engine::describeException(std::current_exception())); }

std::string utf8(const QString& text) { return text.toStdString(); }

Value textOrNull(const std::optional<QString>& text) { return text ? Value(utf8(*text)) : Value(nullptr); }

// Key names travel lower-cased (language-independent mapping); the host lower-cases again.
Value keyArguments(const QString& key) {
  Value arguments = Value::object();
  arguments["key"] = utf8(key.toLower());
  return arguments;
}

ValueList copyMapList(const Value& reply) {
  if (!reply.is_array()) badReply("a list", reply);
  ValueList maps;
  maps.reserve(reply.size());
  for (const auto& element : reply) {
    if (!element.is_object()) badReply("a list of maps", element);
    maps.push_back(element);
  }
  return maps;
}

// A call whose reply the caller does not need; its failure still comes through.
QCoro::Task<> withoutReply(QCoro::Task<Value> call) { co_await std::move(call); }

QCoro::Task<> nothingToDo() { co_return; }

}  // namespace

MacOSControlService::MacOSControlService() : MacOSControlService(engine::Engine::instance().messenger()) {}

MacOSControlService::MacOSControlService(engine::BinaryMessenger& messenger)
    : channel_(messenger, QString::fromLatin1(kChannelName)) {}

MacOSControlService::~MacOSControlService() {
  if (handlerInstalled_) channel_.setMethodCallHandler({});
}

QCoro::Task<> MacOSControlService::onInit() {
  co_await SystemControlService::onInit();
  channel_.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
    _handlePlatformCall(call, std::move(result));
  });
  handlerInstalled_ = true;
  log.info(QStringLiteral("macOS Control Service initialized"));
}

void MacOSControlService::_handlePlatformCall(const engine::MethodCall& call, engine::MethodResult result) {
  if (call.method != "displaysChanged") {
    result.success();
    return;
  }
  ValueList displays;
  if (!call.arguments.is_null()) {
    try {
      displays = copyMapList(call.arguments);
    } catch (const std::exception& e) {
      // The host does not wait for this answer; the callback must not see a bad list.
      result.error("INVALID_ARGS", e.what());
      return;
    }
  }
  if (displaysChangedCallback) {
    try {
      displaysChangedCallback(displays);
    } catch (...) {
      result.error("ERROR", engine::describeException(std::current_exception()));
      return;
    }
  }
  result.success();
}

// ---- plumbing ----

QCoro::Task<Value> MacOSControlService::invoke(const char* method, Value arguments) {
  // Both live in this frame for the whole call.
  const std::string name(method);
  const Value args = std::move(arguments);
  const engine::MethodResponse response = co_await channel_.call(name, args);
  if (response.kind() == engine::MethodResponse::Kind::NotImplemented) {
    throw ControlCallError("No implementation found for method " + name + " on channel " + kChannelName);
  }
  if (!response.isSuccess()) throw ControlCallError(response.describe());
  co_return response.value();
}

QCoro::Task<> MacOSControlService::invokeLogged(const char* method, QString logText, Value arguments) {
  try {
    co_await invoke(method, std::move(arguments));
  } catch (...) {
    log.error(logText + failureText());
  }
}

QCoro::Task<bool> MacOSControlService::queryBool(const char* method, QString logText, bool failureDefault,
                                                 std::optional<bool> nullDefault) {
  try {
    const Value reply = co_await invoke(method);
    if (reply.is_boolean()) co_return reply.get<bool>();
    if (reply.is_null() && nullDefault) co_return *nullDefault;
    badReply("a boolean", reply);
  } catch (...) {
    log.error(logText + failureText());
  }
  co_return failureDefault;
}

QCoro::Task<ValueList> MacOSControlService::queryMapList(const char* method, QString logText) {
  try {
    const Value reply = co_await invoke(method);
    co_return copyMapList(reply);
  } catch (...) {
    log.error(logText + failureText());
  }
  co_return ValueList{};
}

MoveCoalescer& MacOSControlService::moves() {
  if (!moves_) {
    moves_ = std::make_unique<MoveCoalescer>([this](double dx, double dy) { return _sendMove(dx, dy); });
  }
  return *moves_;
}

// ---- pointer ----

QCoro::Task<> MacOSControlService::moveMouse(double dx, double dy) {
  const double sensitivity = mouseSensitivity.value();
  moves().add(dx * sensitivity, dy * sensitivity);
  co_return;
}

QCoro::Task<> MacOSControlService::_sendMove(double dx, double dy) {
  co_await invokeLogged("moveMouse", QStringLiteral("Failed to move mouse: "), moveArguments(dx, dy));
}

// Not coroutines: the calls that wait for the moves return the coalescer's task
// (temporaries with destructors inside a co_await are miscompiled by GCC 12).
QCoro::Task<> MacOSControlService::moveMouseAbs(double x, double y, std::optional<QString> display) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    log.error(QStringLiteral("Failed to move mouse absolutely: coordinates are not finite"));
    return nothingToDo();
  }
  Value arguments = Value::object();
  arguments["x"] = x;
  arguments["y"] = y;
  arguments["display"] = textOrNull(display);
  // After the moves sent before it, ahead of the ones that come later.
  return moves().afterMoves([this, arguments] {
    return invokeLogged("moveMouseAbs", QStringLiteral("Failed to move mouse absolutely: "), arguments);
  });
}

QCoro::Task<> MacOSControlService::click(const QString& button) {
  co_await invokeLogged("click", QStringLiteral("Failed to click: "), mapOf("button", utf8(button)));
}

QCoro::Task<> MacOSControlService::doubleClick() {
  co_await invokeLogged("doubleClick", QStringLiteral("Failed to double click: "));
}

QCoro::Task<> MacOSControlService::mouseDown(const QString& button) {
  Value arguments = mapOf("button", utf8(button));
  // A drag starts where the moves before it put the pointer; a failure is the caller's.
  return moves().afterMoves([this, arguments] { return withoutReply(invoke("mouseDown", arguments)); });
}

QCoro::Task<> MacOSControlService::mouseUp(const QString& button) {
  Value arguments = mapOf("button", utf8(button));
  return moves().afterMoves([this, arguments] { return withoutReply(invoke("mouseUp", arguments)); });
}

QCoro::Task<> MacOSControlService::scrollCall(const char* method, QString logText, double v) {
  const auto step = scrollStepFor(v);
  if (!step) {
    log.error(logText + QStringLiteral("scroll value is not finite"));
    co_return;
  }
  Value arguments = Value::object();
  arguments["amount"] = step->amount;
  arguments["direction"] = step->direction;
  co_await invokeLogged(method, std::move(logText), std::move(arguments));
}

QCoro::Task<> MacOSControlService::scroll(double v) {
  co_await scrollCall("scroll", QStringLiteral("Failed to scroll: "), v);
}

QCoro::Task<> MacOSControlService::scrollHorizontal(double v) {
  co_await scrollCall("scrollHorizontal", QStringLiteral("Failed to scroll horizontally: "), v);
}

// ---- keyboard and text ----

QCoro::Task<> MacOSControlService::keyPress(const QString& key) {
  co_await invokeLogged("keyPress", QStringLiteral("Failed to press key: "), keyArguments(key));
}

QCoro::Task<> MacOSControlService::keyDown(const QString& key) {
  co_await invokeLogged("keyDown", QStringLiteral("Failed to key down: "), keyArguments(key));
}

QCoro::Task<> MacOSControlService::keyUp(const QString& key) {
  co_await invokeLogged("keyUp", QStringLiteral("Failed to key up: "), keyArguments(key));
}

QCoro::Task<> MacOSControlService::typeText(const QString& text) {
  co_await invokeLogged("typeText", QStringLiteral("Failed to type text: "), mapOf("text", utf8(text)));
}

// ---- cursor and laser ----

QCoro::Task<> MacOSControlService::showCursor() {
  co_await invokeLogged("showCursor", QStringLiteral("Failed to show cursor: "));
}

QCoro::Task<> MacOSControlService::showLaser() {
  co_await invokeLogged("showLaser", QStringLiteral("Failed to show laser: "));
}

QCoro::Task<> MacOSControlService::hideLaser() {
  co_await invokeLogged("hideLaser", QStringLiteral("Failed to hide laser: "));
}

// ---- clipboard (silent) ----

QCoro::Task<QString> MacOSControlService::getClipboard() {
  try {
    const Value reply = co_await invoke("getClipboard");
    if (reply.is_string()) co_return QString::fromStdString(reply.get<std::string>());
  } catch (...) {
  }
  co_return QString();
}

QCoro::Task<> MacOSControlService::setClipboard(const QString& text) {
  try {
    co_await invoke("setClipboard", mapOf("text", utf8(text)));
  } catch (...) {
  }
}

// ---- media and now playing ----

QCoro::Task<> MacOSControlService::mediaPlayPause() {
  co_await invokeLogged("mediaPlayPause", QStringLiteral("Failed to play/pause: "));
}

QCoro::Task<> MacOSControlService::mediaNext() {
  co_await invokeLogged("mediaNext", QStringLiteral("Failed to skip next: "));
}

QCoro::Task<> MacOSControlService::mediaPrevious() {
  co_await invokeLogged("mediaPrevious", QStringLiteral("Failed to skip previous: "));
}

QCoro::Task<> MacOSControlService::volumeUp() {
  co_await invokeLogged("volumeUp", QStringLiteral("Failed to increase volume: "));
}

QCoro::Task<> MacOSControlService::volumeDown() {
  co_await invokeLogged("volumeDown", QStringLiteral("Failed to decrease volume: "));
}

QCoro::Task<> MacOSControlService::volumeMute() {
  co_await invokeLogged("volumeMute", QStringLiteral("Failed to mute volume: "));
}

QCoro::Task<std::optional<ValueMap>> MacOSControlService::getNowPlaying(bool includeArt) {
  try {
    const Value reply = co_await invoke("getNowPlaying", mapOf("includeArt", includeArt));
    if (reply.is_object()) co_return std::optional<ValueMap>(reply);
  } catch (...) {
    log.error(QStringLiteral("Failed to read now playing: ") + failureText());
  }
  co_return std::nullopt;
}

QCoro::Task<> MacOSControlService::mediaSeek(double position) {
  co_await invokeLogged("mediaSeek", QStringLiteral("Failed to seek: "), mapOf("position", position));
}

// ---- power ----

QCoro::Task<> MacOSControlService::lockScreen() {
  co_await invokeLogged("lockScreen", QStringLiteral("Failed to lock screen: "));
}

QCoro::Task<> MacOSControlService::sleepSystem() {
  co_await invokeLogged("sleepSystem", QStringLiteral("Failed to sleep: "));
}

QCoro::Task<> MacOSControlService::shutdownSystem() {
  co_await invokeLogged("shutdownSystem", QStringLiteral("Failed to shutdown: "));
}

QCoro::Task<> MacOSControlService::restartSystem() {
  co_await invokeLogged("restartSystem", QStringLiteral("Failed to restart: "));
}

// ---- applications, windows, displays ----

QCoro::Task<ValueList> MacOSControlService::getRunningApps() {
  co_return co_await queryMapList("getRunningApps", QStringLiteral("Failed to get running apps: "));
}

QCoro::Task<QString> MacOSControlService::getAppIcon(const QString& bundleId) {
  const QString id = bundleId;
  try {
    const Value reply = co_await invoke("getAppIcon", mapOf("bundleId", utf8(id)));
    if (reply.is_null()) co_return QString();
    if (!reply.is_string()) badReply("a string", reply);
    co_return QString::fromStdString(reply.get<std::string>());
  } catch (...) {
    log.error(QStringLiteral("Failed to get app icon for ") + escapeForLog(id) + QStringLiteral(": ") + failureText());
  }
  co_return QString();
}

QCoro::Task<> MacOSControlService::launchApp(const QString& bundleId) {
  co_await invokeLogged("launchApp", QStringLiteral("Failed to launch app: "), mapOf("bundleId", utf8(bundleId)));
}

QCoro::Task<> MacOSControlService::moveWindowToDisplay(const QString& displayId) {
  co_await invokeLogged("moveWindowToDisplay", QStringLiteral("Failed to move window to display: "),
                        mapOf("display", utf8(displayId)));
}

QCoro::Task<ValueList> MacOSControlService::getDisplays() {
  co_return co_await queryMapList("getDisplays", QStringLiteral("Failed to get displays: "));
}

// ---- permissions and features ----

// A failing channel must never make the service believe accessibility is missing.
QCoro::Task<bool> MacOSControlService::isAccessibilityTrusted() {
  co_return co_await queryBool("isAccessibilityTrusted", QStringLiteral("Failed to check accessibility trust: "), true,
                               std::nullopt);
}

QCoro::Task<bool> MacOSControlService::requestAccessibilityPermission() {
  co_return co_await queryBool("requestAccessibilityPermission",
                               QStringLiteral("Failed to request accessibility permission: "), true, std::nullopt);
}

QCoro::Task<> MacOSControlService::openAccessibilitySettings() {
  co_await invokeLogged("openAccessibilitySettings", QStringLiteral("Failed to open accessibility settings: "));
}

QCoro::Task<bool> MacOSControlService::screenPermissionGranted() {
  co_return co_await queryBool("screenPermissionGranted", QStringLiteral("Failed to read screen-capture permission: "),
                               false, false);
}

QCoro::Task<bool> MacOSControlService::requestScreenPermission() {
  co_return co_await queryBool("requestScreenPermission",
                               QStringLiteral("Failed to request screen-capture permission: "), false, false);
}

QCoro::Task<> MacOSControlService::openScreenRecordingSettings() {
  co_await invokeLogged("openScreenRecordingSettings", QStringLiteral("Failed to open screen-recording settings: "));
}

QCoro::Task<bool> MacOSControlService::supportsWindowMove() {
  co_return co_await queryBool("supportsWindowMove", QStringLiteral("Failed to query window-move support: "), false,
                               false);
}

QCoro::Task<bool> MacOSControlService::_supportsAppleEvents() {
  co_return co_await queryBool("supportsNowPlaying", QStringLiteral("Failed to probe now playing support: "), false,
                               false);
}

QCoro::Task<bool> MacOSControlService::supportsNowPlaying() { co_return co_await _supportsAppleEvents(); }

QCoro::Task<bool> MacOSControlService::supportsMediaSeek() { co_return co_await _supportsAppleEvents(); }

// ---- screen capture (silent; the screen-sharing values parse the replies) ----

QCoro::Task<Value> MacOSControlService::captureScreen(std::optional<QString> display, bool force, std::int64_t maxWidth,
                                                      std::int64_t quality) {
  Value arguments = Value::object();
  arguments["display"] = textOrNull(display);
  arguments["maxWidth"] = maxWidth;
  arguments["quality"] = quality;
  arguments["force"] = force;
  try {
    co_return co_await invoke("captureScreen", std::move(arguments));
  } catch (...) {
  }
  // Parses as the "capture_failed" result.
  co_return Value(nullptr);
}

QCoro::Task<Value> MacOSControlService::screenCursor(std::optional<QString> display) {
  try {
    co_return co_await invoke("screenCursor", mapOf("display", textOrNull(display)));
  } catch (...) {
  }
  co_return Value(nullptr);
}

QCoro::Task<> MacOSControlService::resetScreenCapture() {
  try {
    co_await invoke("resetScreenCapture");
  } catch (...) {
  }
}

// ---- composite operations: each step answered before the next is sent ----

QCoro::Task<> MacOSControlService::toggleFullscreen() {
  co_await keyDown(QStringLiteral("control"));
  co_await keyDown(QStringLiteral("command"));
  co_await keyPress(QStringLiteral("f"));
  co_await keyUp(QStringLiteral("command"));
  co_await keyUp(QStringLiteral("control"));
}

QCoro::Task<> MacOSControlService::minimizeForegroundWindow() {
  co_await keyDown(QStringLiteral("command"));
  co_await keyPress(QStringLiteral("m"));
  co_await keyUp(QStringLiteral("command"));
}

}  // namespace glidex
