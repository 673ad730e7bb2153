#pragma once

#include <cstdint>

namespace host::scripting {

class ScriptRunner;

// The volume the reading script prints when it cannot be read.
inline constexpr std::int64_t kUnreadableVolume = 50;

// The output volume as the system reports it (not clamped), or 50 when the
// output, trimmed, is not a whole base-10 number in the 64-bit range.
std::int64_t readOutputVolume(ScriptRunner& runner);

}  // namespace host::scripting
