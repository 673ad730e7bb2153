#pragma once

#include <chrono>
#include <cstddef>
#include <unordered_map>
#include <vector>

struct _XDisplay;

namespace host::platform {

// The X server's keyboard as XTest drives it: keys of the layout found by
// keysym (on their first level, or on their second with Shift), and characters
// the layout lacks typed through spare keycodes lent the character for a while.
//
// A client translates a key event with the keymap it holds when it gets to the
// event, which on a busy or remote desktop is well after the server sent it.
// So a spare keycode keeps its character for at least kMinimumAge after its
// last key event: characters rotate through a pool of spares, the least
// recently used first, a character already lent a spare types through it
// again, and the keymap gets a spare back only after kRestoreAfter of rest (or
// at the end, once its last key is old enough). A spare types its character
// whether Caps Lock is on or not, and a keymap loaded under it (another layout)
// is noticed before the next key: a spare it emptied is lent again, one it gave
// a meaning of its own is no longer ours.
class X11Keyboard {
 public:
  static constexpr std::chrono::milliseconds kMinimumAge{400};
  static constexpr std::chrono::seconds kRestoreAfter{5};
  static constexpr std::size_t kMaximumSpares = 32;
  // After a rest this long the layout is read again even when the server sent
  // no notice of a change.
  static constexpr std::chrono::seconds kLayoutRest{1};

  explicit X11Keyboard(_XDisplay* display);
  ~X11Keyboard();
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  // The key of the layout whose first level is the keysym; 0 for none.
  unsigned char keycodeFor(unsigned long keysym);
  // Presses and releases the keys that type one keysym.
  void type(unsigned long keysym);
  // Gives the keymap back the spares that rested for kRestoreAfter.
  void restoreRestedSpares();

  // How many spare keycodes characters rotate through.
  std::size_t spareCount() const { return spares_.size(); }

 private:
  using Clock = std::chrono::steady_clock;

  struct LayoutKey {
    unsigned char keycode = 0;
    bool shifted = false;
    // A letter key with its lower case first and its upper case second: Caps
    // Lock swaps them.
    bool cased = false;
  };
  struct SpareKey {
    unsigned char keycode = 0;
    unsigned long keysym = 0;  // NoSymbol while the keymap has it back
    Clock::time_point lastUsed;
  };

  void readLayoutWhenChanged();
  // True when the server announced a change of its keymap since the last call
  // (MappingNotify, or XKB's notices of a new keyboard or changed keys).
  bool keymapChanged();
  void readLayout();
  bool isSpare(int keycode) const;
  SpareKey* spareFor(unsigned long keysym);
  void tap(unsigned char keycode);
  bool capsLocked() const;
  void restore(SpareKey& spare);

  _XDisplay* display_;
  std::unordered_map<unsigned long, LayoutKey> layout_;
  std::vector<SpareKey> spares_;
  bool layoutRead_ = false;
  Clock::time_point lastActivity_;
  // The XKB extension's event type, whose keymap notices we select; -1 without XKB.
  int xkbEventType_ = -1;
};

}  // namespace host::platform
