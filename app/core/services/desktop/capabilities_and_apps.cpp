// Placeholder bodies: this collaborator is not built yet; calls log nothing and do nothing.
#include "app/core/services/desktop/capabilities_and_apps.h"

namespace glidex {

QCoro::Task<> CapabilitiesAndApps::_computeCapabilities() { co_return; }
QCoro::Task<> CapabilitiesAndApps::replyDisplays(ClientPtr) { co_return; }
QCoro::Task<> CapabilitiesAndApps::replyApps(ClientPtr) { co_return; }
QCoro::Task<> CapabilitiesAndApps::replyAppIcon(ClientPtr, QString) { co_return; }
QCoro::Task<> CapabilitiesAndApps::launchApp(QString) { co_return; }
QCoro::Task<> CapabilitiesAndApps::moveWindowToDisplay(QString) { co_return; }

}  // namespace glidex
