#pragma once

namespace host::scripting {

// The system entry point that locks the screen at once.
inline constexpr const char* kLockEntryPointSymbol = "SACLockScreenImmediate";

// Looks the entry point up among the images the process has already loaded and
// calls it when found; nothing happens (and nothing is logged) otherwise.
// Returns whether it was found.
bool callLockEntryPoint();

}  // namespace host::scripting
