// Placeholder bodies: this collaborator is not built yet; calls log nothing and do nothing.
#include "app/core/services/desktop/accessibility_monitor.h"

namespace glidex {

QCoro::Task<> AccessibilityMonitor::refreshAccessibility() { co_return; }
QCoro::Task<> AccessibilityMonitor::_promptAccessibilityIfNeeded(bool) { co_return; }
void AccessibilityMonitor::_startAccessibilityCheck() {}

}  // namespace glidex
