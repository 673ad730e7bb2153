/*
 * Maps each stop reason to the name "screen_stopped" carries, and builds a prefixed debug form
 * from that name.
 */
#include "app/core/services/screen/screen_stop_reason.h"

namespace glidex {

QString screenStopReasonName(ScreenStopReason reason) {
  switch (reason) {
    case ScreenStopReason::requested:
      return QStringLiteral("requested");
    case ScreenStopReason::clientGone:
      return QStringLiteral("clientGone");
    case ScreenStopReason::displayGone:
      return QStringLiteral("displayGone");
    case ScreenStopReason::captureFailed:
      return QStringLiteral("captureFailed");
    case ScreenStopReason::permissionLost:
      return QStringLiteral("permissionLost");
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer, which then
  // reads as "requested".
  return QStringLiteral("requested");
}

QString toString(ScreenStopReason reason) { return QStringLiteral("ScreenStopReason.") + screenStopReasonName(reason); }

}  // namespace glidex
