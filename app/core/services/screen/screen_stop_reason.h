#pragma once

#include <QString>

namespace glidex {

// Why a stream ended; the name is what "screen_stopped" carries as its reason.
enum class ScreenStopReason { requested, clientGone, displayGone, captureFailed, permissionLost };

// "requested", "clientGone", ...
QString screenStopReasonName(ScreenStopReason reason);
// "ScreenStopReason.requested", ...
QString toString(ScreenStopReason reason);

}  // namespace glidex
