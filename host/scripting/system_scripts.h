#pragma once

namespace host::scripting {

// The volume and power scripts, one line each, without a line feed at the end.
inline constexpr const char* kVolumeReadingScript = "output volume of (get volume settings)";
inline constexpr const char* kVolumeUpScript = "set volume output volume (output volume of (get volume settings) + 10)";
inline constexpr const char* kVolumeDownScript =
    "set volume output volume (output volume of (get volume settings) - 10)";
inline constexpr const char* kMuteToggleScript = "set volume output muted (not (output muted of (get volume settings)))";
inline constexpr const char* kSleepScript = "tell application \"System Events\" to sleep";
inline constexpr const char* kShutDownScript = "tell application \"System Events\" to shut down";
inline constexpr const char* kRestartScript = "tell application \"System Events\" to restart";

}  // namespace host::scripting
