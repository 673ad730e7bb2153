#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"
#include "engine/channels/value.h"

namespace glidex {

class DesktopController;

// Keeps the accessibility state current and asks the user for it.
class AccessibilityMonitor {
 public:
  explicit AccessibilityMonitor(DesktopController& controller) : controller_(controller) {}
  QCoro::Task<> refreshAccessibility();
  QCoro::Task<> _promptAccessibilityIfNeeded(bool offerSettings);
  void _startAccessibilityCheck();

 private:
  DesktopController& controller_;
};

}  // namespace glidex
