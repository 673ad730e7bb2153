/*
 * Holds the simulated screen list and the key-window screen under one mutex and answers the
 * display server's queries from them. Frames stay in window-system coordinates, and displayBounds
 * flips a frame to top-left coordinates against the primary (first) screen's height. configure
 * builds the whole new list before taking the lock, so a malformed entry throws without touching
 * the current screens. setScreens is the path that reports a change: it traces the new list and
 * emits screenParametersChanged, while configure and setKeyWindowScreen do neither.
 */
#include "host/platform/simulated/simulated_displays.h"

#include <stdexcept>

#include "host/platform/simulated/effect_trace.h"

namespace host::platform {
namespace {

constexpr double kHeightWithoutScreens = 1080;

// The first screen is the primary one; with no screens, 1080 is used as the height.
double primaryHeightOf(const std::vector<ScreenDescription>& screens) {
  return screens.empty() ? kHeightWithoutScreens : screens.front().frame.height;
}

// A missing key and a non-number value, such as the string "100", both throw with the key named;
// integers and floats are both read as double.
double requireNumber(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number())
    throw std::runtime_error(std::string("display needs a number \"") + key + "\"");
  return it->get<double>();
}

ScreenDescription screenFromJson(const nlohmann::json& entry) {
  if (!entry.is_object()) throw std::runtime_error("each display must be an object");
  ScreenDescription screen;
  // An absent or null id leaves displayNumber empty; a negative id fails is_number_unsigned, and
  // 4294967296 throws rather than being truncated.
  if (const auto id = entry.find("id"); id != entry.end() && !id->is_null()) {
    if (!id->is_number_unsigned() || id->get<std::uint64_t>() > UINT32_MAX) {
      throw std::runtime_error("display \"id\" must be an unsigned 32-bit number");
    }
    screen.displayNumber = id->get<std::uint32_t>();
  }
  // value() falls back to "Display" only when the key is absent; a present non-string name makes
  // nlohmann throw a type error.
  screen.localizedName = QString::fromStdString(entry.value("name", std::string("Display")));
  const auto frame = entry.find("frame");
  if (frame == entry.end() || !frame->is_object()) throw std::runtime_error("display needs a \"frame\" object");
  screen.frame = {requireNumber(*frame, "x"), requireNumber(*frame, "y"), requireNumber(*frame, "w"),
                  requireNumber(*frame, "h")};
  // Without "scale" the screen keeps the scale its ScreenDescription default gives it.
  if (entry.contains("scale")) screen.backingScaleFactor = requireNumber(entry, "scale");
  if (const auto visible = entry.find("visibleFrame"); visible != entry.end() && !visible->is_null()) {
    if (!visible->is_object()) throw std::runtime_error("display \"visibleFrame\" must be an object");
    screen.visibleFrame = Rect{requireNumber(*visible, "x"), requireNumber(*visible, "y"), requireNumber(*visible, "w"),
                               requireNumber(*visible, "h")};
  }
  return screen;
}

// The trace lists id (null when absent), name, frame and scale; visibleFrame is not written.
nlohmann::ordered_json screensToJson(const std::vector<ScreenDescription>& screens) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& s : screens) {
    nlohmann::ordered_json entry;
    entry["id"] = s.displayNumber ? nlohmann::ordered_json(*s.displayNumber) : nlohmann::ordered_json(nullptr);
    entry["name"] = s.localizedName.toStdString();
    entry["frame"] = {{"x", s.frame.x}, {"y", s.frame.y}, {"w", s.frame.width}, {"h", s.frame.height}};
    entry["scale"] = s.backingScaleFactor;
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace

SimulatedDisplays::SimulatedDisplays(EffectTrace& trace, QObject* parent)
    : DisplayServer(parent), trace_(trace), screens_(defaultScreens()) {}

std::vector<ScreenDescription> SimulatedDisplays::defaultScreens() {
  return {ScreenDescription{1, QStringLiteral("Built-in Retina Display"), Rect{0, 0, 1440, 900}, 2.0}};
}

std::vector<ScreenDescription> SimulatedDisplays::screens() const {
  const std::lock_guard lock(mutex_);
  return screens_;
}

std::optional<std::size_t> SimulatedDisplays::mainScreenIndex() const {
  const std::lock_guard lock(mutex_);
  if (screens_.empty()) return std::nullopt;
  // A key-window index past the end falls back to the first screen, as no key window does: with
  // two screens, an index of 3 gives 0.
  if (keyWindowScreen_ && *keyWindowScreen_ < screens_.size()) return keyWindowScreen_;
  return 0;
}

std::uint32_t SimulatedDisplays::mainDisplayId() const {
  const std::lock_guard lock(mutex_);
  // The display with the menu bar: the primary screen.
  if (!screens_.empty() && screens_.front().displayNumber) return *screens_.front().displayNumber;
  // Zero is returned both with no screens and when the primary screen has no id.
  return 0;
}

Rect SimulatedDisplays::displayBounds(std::uint32_t displayNumber) const {
  const std::lock_guard lock(mutex_);
  const double primaryHeight = primaryHeightOf(screens_);
  for (const auto& s : screens_) {
    // displayNumber is optional, and comparing an empty one with a number is false, so screens
    // without an id are never matched.
    if (s.displayNumber == displayNumber) {
      // Flips y against the primary height: with a primary height of 900, a screen at y 900 and
      // 1080 high gets 900 - 900 - 1080 = -1080, which places it above the primary screen in
      // top-left coordinates.
      return {s.frame.x, primaryHeight - s.frame.y - s.frame.height, s.frame.width, s.frame.height};
    }
  }
  // An unknown display number yields a default-constructed rect.
  return {};
}

double SimulatedDisplays::primaryScreenHeight() const {
  const std::lock_guard lock(mutex_);
  return primaryHeightOf(screens_);
}

void SimulatedDisplays::setScreens(std::vector<ScreenDescription> screens) {
  nlohmann::ordered_json fields;
  // The trace fields are built from the argument before it is moved into screens_.
  fields["displays"] = screensToJson(screens);
  {
    const std::lock_guard lock(mutex_);
    screens_ = std::move(screens);
  }
  // The trace and the signal run after the lock is released, so a slot that calls screens() does
  // not block on the non-recursive mutex.
  trace_.record("displaysReconfigured", std::move(fields));
  emit screenParametersChanged();
}

void SimulatedDisplays::setKeyWindowScreen(std::optional<std::size_t> index) {
  const std::lock_guard lock(mutex_);
  keyWindowScreen_ = index;
}

void SimulatedDisplays::configure(const nlohmann::json& config) {
  // Starts from the defaults: without "displays" the list resets to the single default screen
  // rather than keeping the current one, while an empty list leaves no screens.
  std::vector<ScreenDescription> screens = defaultScreens();
  if (const auto list = config.find("displays"); list != config.end()) {
    if (!list->is_array()) throw std::runtime_error("\"displays\" must be a list");
    screens.clear();
    for (const auto& entry : *list) screens.push_back(screenFromJson(entry));
  }
  std::optional<std::size_t> keyScreen;
  if (const auto key = config.find("keyWindowScreen"); key != config.end() && !key->is_null()) {
    if (!key->is_number_unsigned()) throw std::runtime_error("\"keyWindowScreen\" must be a screen position");
    // The index is not checked against the list here; mainScreenIndex ignores an out-of-range one.
    keyScreen = key->get<std::size_t>();
  }
  const std::lock_guard lock(mutex_);
  screens_ = std::move(screens);
  keyWindowScreen_ = keyScreen;
}

}  // namespace host::platform
