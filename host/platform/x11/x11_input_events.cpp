#include "host/platform/x11/x11_input_events.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "host/input/key_names.h"
#include "host/platform/x11/x11_connection.h"
#include "host/platform/x11/x11_displays.h"
#include "host/platform/x11/x11_key_table.h"

// Last: Xlib's macros (None, Bool, Status...) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace host::platform {
namespace {

struct ModifierKey {
  std::uint64_t flag;
  unsigned long keysym;
};

constexpr std::array<ModifierKey, 4> kModifierKeys{{
    {host::modifier_flags::kShift, XK_Shift_L},
    {host::modifier_flags::kControl, XK_Control_L},
    {host::modifier_flags::kAlternate, XK_Alt_L},
    {host::modifier_flags::kCommand, XK_Super_L},
}};

bool isModifierKeysym(unsigned long keysym) {
  for (const ModifierKey& key : kModifierKeys) {
    if (key.keysym == keysym) return true;
  }
  return false;
}

// Mouse button numbers of the event stream (left, right, other...) as X buttons;
// 4 to 7 are the wheel, so further buttons start at 8.
unsigned int xButtonFor(int button) {
  switch (button) {
    case 0:
      return 1;
    case 1:
      return 3;
    case 2:
      return 2;
    default:
      return static_cast<unsigned int>(std::clamp(button, 3, 20) + 5);
  }
}

bool isButtonDown(EventType type) {
  return type == EventType::LeftMouseDown || type == EventType::RightMouseDown || type == EventType::OtherMouseDown;
}

bool isButtonUp(EventType type) {
  return type == EventType::LeftMouseUp || type == EventType::RightMouseUp || type == EventType::OtherMouseUp;
}

}  // namespace

X11InputEvents::X11InputEvents(std::shared_ptr<X11Connection> connection, const X11Displays& displays)
    : connection_(std::move(connection)), displays_(displays) {
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  hasXTest_ = XTestQueryExtension(connection_->display(), &eventBase, &errorBase, &major, &minor);
}

X11InputEvents::~X11InputEvents() {
  if (!hasXTest_) return;
  holdModifiers(0);
  restoreSpareKeycode();
  XFlush(connection_->display());
}

void X11InputEvents::post(const InputEvent& event) {
  if (!hasXTest_) return;
  switch (event.type) {
    case EventType::KeyDown:
    case EventType::KeyUp:
      postKey(event);
      break;
    case EventType::ScrollWheel:
      postScroll(event);
      break;
    default:
      moveTo(event.location);
      if (isButtonDown(event.type)) postButton(event.mouseButton, true);
      if (isButtonUp(event.type)) postButton(event.mouseButton, false);
      break;
  }
  XFlush(connection_->display());
}

void X11InputEvents::moveTo(Point globalTopLeft) {
  if (!std::isfinite(globalTopLeft.x) || !std::isfinite(globalTopLeft.y)) return;
  const Point origin = displays_.primaryOrigin();
  constexpr double kLimit = std::numeric_limits<short>::max();
  const double x = std::clamp(std::floor(globalTopLeft.x + origin.x), -kLimit, kLimit);
  const double y = std::clamp(std::floor(globalTopLeft.y + origin.y), -kLimit, kLimit);
  XTestFakeMotionEvent(connection_->display(), -1, static_cast<int>(x), static_cast<int>(y), CurrentTime);
}

void X11InputEvents::postButton(int button, bool press) {
  XTestFakeButtonEvent(connection_->display(), xButtonFor(button), press ? True : False, CurrentTime);
}

void X11InputEvents::postScroll(const InputEvent& event) {
  // Positive wheel values scroll up (vertical) and left (horizontal).
  const auto clicks = [&](std::int32_t delta, int& remainder) {
    if (event.scrollUnit == ScrollUnit::Line) return static_cast<std::int64_t>(delta);
    const std::int64_t total = static_cast<std::int64_t>(remainder) + delta;
    remainder = static_cast<int>(total % kPixelsPerWheelClick);
    return total / kPixelsPerWheelClick;
  };
  const auto wheel = [&](std::int64_t count, unsigned int positiveButton, unsigned int negativeButton) {
    // A bounded number of clicks per event: a huge delta must not flood the server.
    const std::int64_t bounded = std::clamp<std::int64_t>(count, -100, 100);
    const unsigned int button = bounded > 0 ? positiveButton : negativeButton;
    for (std::int64_t i = 0; i < std::abs(bounded); ++i) {
      XTestFakeButtonEvent(connection_->display(), button, True, CurrentTime);
      XTestFakeButtonEvent(connection_->display(), button, False, CurrentTime);
    }
  };
  if (event.wheelCount >= 1) wheel(clicks(event.wheel1, verticalRemainder_), 4, 5);
  if (event.wheelCount >= 2) wheel(clicks(event.wheel2, horizontalRemainder_), 6, 7);
}

void X11InputEvents::postKey(const InputEvent& event) {
  const bool down = event.type == EventType::KeyDown;
  if (event.unicodeString) {
    // The whole character is typed with its key-down; its key-up has nothing left to do.
    if (down) typeText(*event.unicodeString);
    return;
  }
  const auto keysym = keysymForVirtualKey(event.keyCode);
  if (event.flags) holdModifiers(*event.flags & ~host::modifier_flags::kAlphaShift);
  if (!keysym) return;
  // A modifier key whose flag the event carries is already held (or released) above.
  if (event.flags && isModifierKeysym(*keysym)) return;
  pressKeysym(*keysym, down);
}

void X11InputEvents::holdModifiers(std::uint64_t flags) {
  for (const ModifierKey& key : kModifierKeys) {
    const bool wanted = (flags & key.flag) != 0;
    const bool held = heldModifiers_.contains(key.keysym);
    if (wanted == held) continue;
    pressKeysym(key.keysym, wanted);
    if (wanted) {
      heldModifiers_.insert(key.keysym);
    } else {
      heldModifiers_.erase(key.keysym);
    }
  }
}

void X11InputEvents::pressKeysym(unsigned long keysym, bool press) {
  const unsigned char keycode = keycodeFor(keysym);
  if (keycode == 0) return;
  XTestFakeKeyEvent(connection_->display(), keycode, press ? True : False, CurrentTime);
}

unsigned char X11InputEvents::keycodeFor(unsigned long keysym) const {
  return static_cast<unsigned char>(XKeysymToKeycode(connection_->display(), keysym));
}

void X11InputEvents::typeText(const QString& text) {
  for (const char32_t codePoint : text.toUcs4()) typeKeysym(keysymForCodePoint(codePoint));
}

void X11InputEvents::typeKeysym(unsigned long keysym) {
  Display* display = connection_->display();
  const unsigned char existing = keycodeFor(keysym);
  // A key of the layout types the character as its first level, with no modifier.
  if (existing != 0 && XkbKeycodeToKeysym(display, existing, 0, 0) == keysym) {
    XTestFakeKeyEvent(display, existing, True, CurrentTime);
    XTestFakeKeyEvent(display, existing, False, CurrentTime);
    return;
  }
  const unsigned char spare = spareKeycode();
  if (spare == 0) return;
  KeySym both[2] = {keysym, keysym};
  XChangeKeyboardMapping(display, spare, 2, both, 1);
  spareRemapped_ = true;
  // The new mapping reaches clients before the key that uses it.
  XSync(display, False);
  XTestFakeKeyEvent(display, spare, True, CurrentTime);
  XTestFakeKeyEvent(display, spare, False, CurrentTime);
  XSync(display, False);
}

unsigned char X11InputEvents::spareKeycode() {
  if (spare_ != 0) return spare_;
  Display* display = connection_->display();
  int minKeycode = 0;
  int maxKeycode = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  int perKeycode = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perKeycode);
  if (!map) return 0;
  // The highest keycode without any keysym is borrowed.
  for (int keycode = maxKeycode; keycode >= minKeycode; --keycode) {
    bool empty = true;
    for (int level = 0; level < perKeycode; ++level) {
      if (map[(keycode - minKeycode) * perKeycode + level] != NoSymbol) {
        empty = false;
        break;
      }
    }
    if (empty) {
      spare_ = static_cast<unsigned char>(keycode);
      break;
    }
  }
  XFree(map);
  return spare_;
}

void X11InputEvents::restoreSpareKeycode() {
  if (!spareRemapped_ || spare_ == 0) return;
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(connection_->display(), spare_, 1, &none, 1);
  spareRemapped_ = false;
}

}  // namespace host::platform
