#pragma once

#include <cstdint>
#include <optional>

namespace host::platform {

// The X keysym of a virtual key code of the event stream; none for a code
// without one.
std::optional<unsigned long> keysymForVirtualKey(std::uint16_t virtualKey);

// The keysym that types one Unicode code point; 0 for one that types nothing
// (a control character other than tab and the line ends).
unsigned long keysymForCodePoint(char32_t codePoint);

}  // namespace host::platform
