/*
 * Holds at most one simulated window per process id, filled from each running application's
 * "window" object, and answers the accessibility calls a window move uses. The window handle is
 * the process id itself, so every query and setter looks up the same map. State changes happen
 * under the mutex, and each change is recorded to the effect trace after the lock is released.
 */
#include "host/platform/simulated/simulated_windows.h"

#include <stdexcept>

#include "host/platform/simulated/effect_trace.h"

namespace host::platform {
namespace {

// The same default numbering as the running applications.
constexpr qint64 kFirstProcessIdentifier = 500;

// Integer and floating values are both accepted; a missing or non-numeric key throws, so configure
// stops before the windows are replaced.
double number(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) throw std::runtime_error(std::string("window needs a number \"") + key + "\"");
  return it->get<double>();
}

}  // namespace

SimulatedWindows::SimulatedWindows(EffectTrace& trace) : trace_(trace) {}

std::optional<WindowAccessibility::WindowHandle> SimulatedWindows::focusedWindow(qint64 processIdentifier) const {
  const std::lock_guard lock(mutex_);
  if (!windows_.contains(processIdentifier)) return std::nullopt;
  // The handle is the pid, which the other calls convert back to find the entry.
  return static_cast<WindowHandle>(processIdentifier);
}

std::optional<bool> SimulatedWindows::isFullScreen(WindowHandle window) const {
  const std::lock_guard lock(mutex_);
  const auto it = windows_.find(static_cast<qint64>(window));
  if (it == windows_.end()) return std::nullopt;
  return it->second.fullScreen;
}

WindowAccessibility::ErrorCode SimulatedWindows::setFullScreen(WindowHandle window, bool fullScreen) {
  {
    const std::lock_guard lock(mutex_);
    const auto it = windows_.find(static_cast<qint64>(window));
    // An unknown handle answers kInvalidElement and nothing is recorded.
    if (it == windows_.end()) return kInvalidElement;
    it->second.fullScreen = fullScreen;
  }
  // Recorded outside the lock, and even when the value did not change.
  trace_.record("windowFullScreenSet", {{"pid", static_cast<qint64>(window)}, {"fullScreen", fullScreen}});
  return 0;
}

WindowAccessibility::ErrorCode SimulatedWindows::setPosition(WindowHandle window, Point topLeft) {
  ErrorCode error = 0;
  {
    const std::lock_guard lock(mutex_);
    const auto it = windows_.find(static_cast<qint64>(window));
    if (it == windows_.end()) return kInvalidElement;
    // A configured positionError refuses the move: the frame stays, but the attempt is still
    // recorded with that error.
    error = it->second.positionError;
    if (error == 0) {
      it->second.frame.x = topLeft.x;
      it->second.frame.y = topLeft.y;
    }
  }
  // ordered_json keeps the fields in the trace in the order pid, x, y, error.
  nlohmann::ordered_json fields;
  fields["pid"] = static_cast<qint64>(window);
  fields["x"] = topLeft.x;
  fields["y"] = topLeft.y;
  fields["error"] = error;
  trace_.record("windowPositionSet", std::move(fields));
  return error;
}

void SimulatedWindows::setWindow(qint64 processIdentifier, Window window) {
  const std::lock_guard lock(mutex_);
  windows_[processIdentifier] = window;
}

std::optional<SimulatedWindows::Window> SimulatedWindows::window(qint64 processIdentifier) const {
  const std::lock_guard lock(mutex_);
  const auto it = windows_.find(processIdentifier);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void SimulatedWindows::configure(const nlohmann::json& config) {
  std::map<qint64, Window> windows;
  const auto list = config.find("runningApplications");
  // Copying the section, or an empty array, means a missing or non-list section clears every
  // window.
  const nlohmann::json entries = list != config.end() && list->is_array() ? *list : nlohmann::json::array();
  qint64 position = 0;
  for (const auto& entry : entries) {
    // Position counts every entry, names included, so ids match SimulatedRunningApplications'
    // defaults: a second entry maps to 501 even after a plain name.
    const qint64 pid = entry.is_object() ? entry.value("pid", kFirstProcessIdentifier + position) : 0;
    ++position;
    if (!entry.is_object()) continue;
    const auto described = entry.find("window");
    // An absent or null "window" leaves that application with no focused window.
    if (described == entry.end() || described->is_null()) continue;
    if (!described->is_object()) throw std::runtime_error("an application's \"window\" must be an object");
    const auto frame = described->find("frame");
    if (frame == described->end() || !frame->is_object()) throw std::runtime_error("a window needs a \"frame\" object");
    Window window;
    window.frame = {number(*frame, "x"), number(*frame, "y"), number(*frame, "w"), number(*frame, "h")};
    window.fullScreen = described->value("fullScreen", false);
    window.positionError = described->value("positionError", 0);
    // A repeated pid overwrites the earlier window, keeping one per process.
    windows[pid] = window;
  }
  const std::lock_guard lock(mutex_);
  // The map is swapped only after every entry parsed.
  windows_ = std::move(windows);
}

}  // namespace host::platform
