#include "host/platform/x11/x11_key_chords.h"

#include <X11/keysym.h>
#include <array>

#include "host/input/key_names.h"

namespace host::platform {
namespace {

using namespace host::modifier_flags;

// Virtual key codes of the keys the chords name.
constexpr std::uint16_t kKeyF = 3;
constexpr std::uint16_t kKeyM = 46;
constexpr std::uint16_t kKeyP = 35;

constexpr std::array<X11ModifierKey, 4> kModifierKeys{{
    {kShift, 56, XK_Shift_L},
    {kControl, 59, XK_Control_L},
    {kAlternate, 58, XK_Alt_L},
    {kCommand, 55, XK_Control_R},
}};

struct Chord {
  std::uint64_t modifiers;
  std::uint16_t virtualKey;
  X11ChordMeaning meaning;
};

// The chords whose meaning differs here: minimise (command+m), full screen
// (control+command+f) and start the slide show (command+option+p, F5 in the
// presentation programs of this desktop).
constexpr std::array<Chord, 3> kChords{{
    {kCommand, kKeyM, {X11ChordMeaningKind::IconifyActiveWindow}},
    {kControl | kCommand, kKeyF, {X11ChordMeaningKind::ToggleActiveWindowFullScreen}},
    {kCommand | kAlternate, kKeyP, {X11ChordMeaningKind::TapKey, XK_F5}},
}};

}  // namespace

std::span<const X11ModifierKey> x11ModifierKeys() { return kModifierKeys; }

std::optional<X11ModifierKey> x11ModifierKeyFor(std::uint16_t virtualKey) {
  for (const X11ModifierKey& key : kModifierKeys) {
    if (key.virtualKey == virtualKey) return key;
  }
  return std::nullopt;
}

std::optional<X11ChordMeaning> x11ChordMeaning(std::uint64_t flags, std::uint16_t virtualKey) {
  const std::uint64_t modifiers = flags & (kShift | kControl | kAlternate | kCommand);
  for (const Chord& chord : kChords) {
    if (chord.modifiers == modifiers && chord.virtualKey == virtualKey) return chord.meaning;
  }
  return std::nullopt;
}

}  // namespace host::platform
