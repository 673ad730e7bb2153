#pragma once

#include <cstddef>

namespace host::capture {

// A byte differing from the reference by this much or more is a change; smaller
// differences are noise from the capture and the scaling.
inline constexpr int kChangeThreshold = 5;

// True when any of the first width × 4 bytes of any of the `height` rows differs
// by kChangeThreshold or more between the two frames, both rows `stride` bytes
// apart. Row slack is ignored; all four bytes of a pixel are compared. Reads
// 8-byte words and looks at single bytes only inside a word that differs;
// stops at the first change.
bool framesDiffer(const std::byte* frame, const std::byte* reference, int width, int height, std::ptrdiff_t stride);

}  // namespace host::capture
