#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

#include "app/core/services/desktop/connected_client.h"
#include "engine/channels/value.h"

namespace glidex {

class DesktopController;

// Keeps the controller's copy of the Accessibility trust current (a 3-s refresh)
// and, while it is missing, asks the host for it at most once every 30 s and
// offers a dialog that opens the Accessibility settings, one dialog at a time.
class AccessibilityMonitor {
 public:
  explicit AccessibilityMonitor(DesktopController& controller) : controller_(controller) {}

  QCoro::Task<> refreshAccessibility();
  // Completes when the request and, if shown, the dialog are finished.
  QCoro::Task<> _promptAccessibilityIfNeeded(bool offerSettings);
  // Completes when the dialog has closed (at once when one already shows).
  QCoro::Task<> _showAccessibilityDialog();
  // Replaces a running refresh timer.
  void _startAccessibilityCheck();
  QCoro::Task<> openAccessibilitySettings();

 private:
  DesktopController& controller_;
};

}  // namespace glidex
