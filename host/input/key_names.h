#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace host {

// Event flags of the modifier keys, as the window system's events carry them.
namespace modifier_flags {
inline constexpr std::uint64_t kAlphaShift = 0x10000;  // caps lock
inline constexpr std::uint64_t kShift = 0x20000;
inline constexpr std::uint64_t kControl = 0x40000;
inline constexpr std::uint64_t kAlternate = 0x80000;  // option
inline constexpr std::uint64_t kCommand = 0x100000;
}  // namespace modifier_flags

// Stands for "no key" where a virtual key code is expected.
inline constexpr std::uint16_t kNoKeyCode = 65535;

// The virtual key code of a key name (letters, digits, named keys, arrows,
// function keys, modifiers, punctuation), matched after lower-casing;
// kNoKeyCode for a name outside the table.
std::uint16_t keyCodeForName(const QString& name);

// The event flag a modifier name holds ("shift", "ctrl", "alt", "cmd", "win",
// "capslock", ...), matched after lower-casing; none for any other name.
std::optional<std::uint64_t> modifierFlagForName(const QString& name);

}  // namespace host
