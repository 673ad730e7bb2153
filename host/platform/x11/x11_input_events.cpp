#include "host/platform/x11/x11_input_events.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/input/key_names.h"
#include "host/platform/x11/x11_connection.h"
#include "host/platform/x11/x11_displays.h"
#include "host/platform/x11/x11_key_table.h"
#include "host/platform/x11/x11_window_manager_requests.h"

// Last: Xlib's macros (None, Bool, Status...) would clash with the headers above.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace host::platform {
namespace {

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

// System-defined events of the media keys: the subtype, the key in the high
// half of the first data word and its state (0xa down, 0xb up) below it.
constexpr int kMediaKeySubtype = 8;
constexpr std::int64_t kMediaKeyDown = 0xa;
constexpr std::int64_t kMediaKeyUp = 0xb;

unsigned long keysymForMediaKey(std::int64_t key) {
  switch (key) {
    case 16:
      return XF86XK_AudioPlay;
    case 17:
      return XF86XK_AudioNext;
    case 18:
      return XF86XK_AudioPrev;
    default:
      return 0;
  }
}

}  // namespace

X11InputEvents::X11InputEvents(std::shared_ptr<X11Connection> connection, const X11Displays& displays)
    : connection_(std::move(connection)), displays_(displays), keyboard_(connection_->display()) {
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  hasXTest_ = XTestQueryExtension(connection_->display(), &eventBase, &errorBase, &major, &minor);
}

X11InputEvents::~X11InputEvents() {
  if (!hasXTest_) return;
  holdModifiers(0);
  for (const unsigned long keysym : tappedModifiers_) pressKeysym(keysym, false);
  XSync(connection_->display(), True);
}

void X11InputEvents::post(const InputEvent& event) {
  if (!hasXTest_) return;
  keyboard_.restoreRestedSpares();
  switch (event.type) {
    case EventType::KeyDown:
    case EventType::KeyUp:
      postKey(event);
      break;
    case EventType::ScrollWheel:
      postScroll(event);
      break;
    case EventType::SystemDefined:
      postMediaKey(event);
      break;
    case EventType::LeftMouseDown:
    case EventType::LeftMouseUp:
    case EventType::RightMouseDown:
    case EventType::RightMouseUp:
    case EventType::MouseMoved:
    case EventType::LeftMouseDragged:
    case EventType::RightMouseDragged:
    case EventType::OtherMouseDown:
    case EventType::OtherMouseUp:
    case EventType::OtherMouseDragged:
      postPointer(event);
      break;
  }
  // Waits until the server has the events: the pointer and the keymap are read
  // on other connections, and a read must see every move posted before it. The
  // events received stay queued: the keyboard takes its keymap notices from them.
  XSync(connection_->display(), False);
}

void X11InputEvents::postPointer(const InputEvent& event) {
  moveTo(event.location);
  if (isButtonDown(event.type)) postButton(event.mouseButton, true);
  if (isButtonUp(event.type)) postButton(event.mouseButton, false);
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
    // A turn starts afresh: what was left of the other way must not eat into the new one.
    if ((delta > 0 && remainder < 0) || (delta < 0 && remainder > 0)) remainder = 0;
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

void X11InputEvents::postMediaKey(const InputEvent& event) {
  // Other system-defined events have no counterpart here.
  if (event.subtype != kMediaKeySubtype) return;
  const std::int64_t state = (event.data1 >> 8) & 0xff;
  if (state != kMediaKeyDown && state != kMediaKeyUp) return;
  const unsigned long keysym = keysymForMediaKey((event.data1 >> 16) & 0xffff);
  // A keymap without the key: the event is dropped.
  if (keysym != 0) pressKeysym(keysym, state == kMediaKeyDown);
}

void X11InputEvents::postKey(const InputEvent& event) {
  const bool down = event.type == EventType::KeyDown;
  if (event.unicodeString) {
    // The whole character is typed with its key-down; its key-up has nothing left to do.
    if (down) typeText(*event.unicodeString);
    return;
  }
  const auto modifier = x11ModifierKeyFor(event.keyCode);
  if (event.flags) {
    const std::uint64_t flags = *event.flags & ~host::modifier_flags::kAlphaShift;
    chordConsumedFlags_ &= flags;
    if (down && !modifier) {
      if (const auto meaning = x11ChordMeaning(flags, event.keyCode)) {
        chordConsumedFlags_ |= flags;
        chordKeysDown_.insert(event.keyCode);
        holdModifiers(0);
        performChord(*meaning);
        return;
      }
    }
    holdModifiers(flags & ~chordConsumedFlags_);
  }
  if (!down && chordKeysDown_.erase(event.keyCode) > 0) return;

  if (modifier) {
    // A modifier key whose flag the event carries is held (or let go of) above;
    // one tapped on its own is pressed and released as any key.
    if (event.flags && (*event.flags & modifier->flag)) return;
    if (down && !heldModifiers_.contains(modifier->keysym)) {
      tappedModifiers_.insert(modifier->keysym);
      pressKeysym(modifier->keysym, true);
    } else if (!down && tappedModifiers_.erase(modifier->keysym) > 0) {
      pressKeysym(modifier->keysym, false);
    }
    return;
  }
  if (const auto keysym = keysymForVirtualKey(event.keyCode)) pressKeysym(*keysym, down);
}

void X11InputEvents::performChord(const X11ChordMeaning& meaning) {
  Display* display = connection_->display();
  switch (meaning.kind) {
    case X11ChordMeaningKind::IconifyActiveWindow:
      iconifyActiveWindow(display);
      break;
    case X11ChordMeaningKind::ToggleActiveWindowFullScreen:
      toggleActiveWindowFullScreen(display);
      break;
    case X11ChordMeaningKind::TapKey:
      pressKeysym(meaning.keysym, true);
      pressKeysym(meaning.keysym, false);
      break;
  }
}

void X11InputEvents::holdModifiers(std::uint64_t flags) {
  for (const X11ModifierKey& key : x11ModifierKeys()) {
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
  const unsigned char keycode = keyboard_.keycodeFor(keysym);
  if (keycode == 0) return;
  XTestFakeKeyEvent(connection_->display(), keycode, press ? True : False, CurrentTime);
}

void X11InputEvents::typeText(const QString& text) {
  const QList<uint> codePoints = text.toUcs4();
  for (qsizetype i = 0; i < codePoints.size(); ++i) {
    // A line end written as CR LF is one Return.
    if (codePoints[i] == U'\n' && i > 0 && codePoints[i - 1] == U'\r') continue;
    if (const unsigned long keysym = keysymForCodePoint(codePoints[i])) keyboard_.type(keysym);
  }
}

}  // namespace host::platform
