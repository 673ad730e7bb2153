#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "host/platform/input_event_poster.h"

namespace host::platform {

class X11Connection;
class X11Displays;

// Posts the host's events through XTest: pointer moves and buttons, wheel
// clicks for scrolling, keys by keysym with the event's modifier flags held as
// real modifier keys, and Unicode text through a spare keycode remapped per
// character.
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
  void moveTo(Point globalTopLeft);
  void postButton(int button, bool press);
  void postScroll(const InputEvent& event);
  void postKey(const InputEvent& event);
  void typeText(const QString& text);
  void typeKeysym(unsigned long keysym);
  void holdModifiers(std::uint64_t flags);
  void pressKeysym(unsigned long keysym, bool press);
  unsigned char keycodeFor(unsigned long keysym) const;
  unsigned char spareKeycode();
  void restoreSpareKeycode();

  std::shared_ptr<X11Connection> connection_;
  const X11Displays& displays_;
  bool hasXTest_ = false;
  // Modifier keysyms we hold down because events asked for their flags.
  std::set<unsigned long> heldModifiers_;
  // Scroll remainders below one wheel click, per axis.
  int verticalRemainder_ = 0;
  int horizontalRemainder_ = 0;
  // The keycode borrowed for characters the layout lacks; 0 until needed.
  unsigned char spare_ = 0;
  bool spareRemapped_ = false;
};

}  // namespace host::platform
