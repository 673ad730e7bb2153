#pragma once

#include <memory>

#include "host/platform/platform.h"

namespace host::platform {

// The desktop the host drives: the X server of $DISPLAY when it can be
// reached, the simulated desktop otherwise. GLIDEX_DESKTOP=x11 or =simulated
// forces one (a forced X11 desktop that cannot be reached falls back, with a
// console line). Called on the host thread.
std::shared_ptr<Platform> openDesktop();

inline constexpr const char* kDesktopVariable = "GLIDEX_DESKTOP";

}  // namespace host::platform
