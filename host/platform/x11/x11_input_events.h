#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "host/platform/input_event_poster.h"
#include "host/platform/x11/x11_key_chords.h"
#include "host/platform/x11/x11_keyboard.h"

namespace host::platform {

class X11Connection;
class X11Displays;

// Posts the host's events through XTest: pointer moves and buttons, wheel
// clicks for scrolling, keys by keysym with the event's modifier flags held as
// real modifier keys (command as Control), the chords whose meaning differs on
// this desktop by that meaning, media keys as the XF86 audio keys, and Unicode
// text through the layout's keys or spare keycodes (see X11Keyboard). Every
// post waits until the server has the events, so a read of the pointer on
// another connection sees them.
class X11InputEvents final : public InputEventPoster {
 public:
  // Pixels of a pixel-unit scroll that make one wheel click.
  static constexpr int kPixelsPerWheelClick = 3;

  X11InputEvents(std::shared_ptr<X11Connection> connection, const X11Displays& displays);
  ~X11InputEvents() override;

  void post(const InputEvent& event) override;

  // False when the server lacks XTest: events are then dropped, as an
  // untrusted process's are.
  bool isAvailable() const { return hasXTest_; }

 private:
  void postPointer(const InputEvent& event);
  void moveTo(Point globalTopLeft);
  void postButton(int button, bool press);
  void postScroll(const InputEvent& event);
  void postKey(const InputEvent& event);
  void postMediaKey(const InputEvent& event);
  void typeText(const QString& text);
  // Presses the modifier keys of the flags and releases the others held.
  void holdModifiers(std::uint64_t flags);
  void pressKeysym(unsigned long keysym, bool press);
  // Performs a chord's meaning with no modifier key held.
  void performChord(const X11ChordMeaning& meaning);

  std::shared_ptr<X11Connection> connection_;
  const X11Displays& displays_;
  bool hasXTest_ = false;
  X11Keyboard keyboard_;
  // Modifier keysyms we hold down because events asked for their flags.
  std::set<unsigned long> heldModifiers_;
  // Flags whose keys a chord let go of: not held again until the flag drops.
  std::uint64_t chordConsumedFlags_ = 0;
  // Virtual keys whose key-down was taken as a chord: their key-up posts nothing.
  std::set<std::uint16_t> chordKeysDown_;
  // Modifier keys tapped on their own, without their flag.
  std::set<unsigned long> tappedModifiers_;
  // Scroll remainders below one wheel click, per axis; dropped when the direction turns.
  int verticalRemainder_ = 0;
  int horizontalRemainder_ = 0;
};

}  // namespace host::platform
