#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace host::platform {

// A modifier of the event flags and the key that holds it on this desktop.
// The command modifier is held as Control (its own Control key, so command and
// control can be held and let go of apart): command+c copies, command+a selects
// all, as their counterparts do here.
struct X11ModifierKey {
  std::uint64_t flag;
  std::uint16_t virtualKey;
  unsigned long keysym;
};

// Every modifier the poster holds, in the order they are pressed.
std::span<const X11ModifierKey> x11ModifierKeys();

// The modifier whose own key the virtual key is; none for other keys.
std::optional<X11ModifierKey> x11ModifierKeyFor(std::uint16_t virtualKey);

// What a chord of the other system means on this desktop, where held modifiers
// plus a key would not do the same.
enum class X11ChordMeaningKind {
  IconifyActiveWindow,
  ToggleActiveWindowFullScreen,
  // A key tapped with no modifiers held.
  TapKey,
};

struct X11ChordMeaning {
  X11ChordMeaningKind kind;
  unsigned long keysym = 0;  // TapKey only
};

// The meaning of a key pressed with exactly these modifier flags (caps lock
// aside); none when the key keeps its plain meaning with the modifiers held.
std::optional<X11ChordMeaning> x11ChordMeaning(std::uint64_t flags, std::uint16_t virtualKey);

}  // namespace host::platform
