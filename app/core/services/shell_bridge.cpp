#include "app/core/services/shell_bridge.h"

#include <stdexcept>

#include "app/core/services/desktop_controller.h"

namespace glidex::ShellBridge {
namespace {
FileSender testSender;
}

FileSender fileSender(DesktopController& /*controller*/) {
  if (testSender) return testSender;
  // INTEGRATION: becomes controller.sendFileToMobile(...) once file transfer is merged.
  return [](QString, ClientPtr, FileProgress) -> QCoro::Task<FileSendOutcome> {
    throw std::runtime_error("Sending files is not available in this build");
    co_return FileSendOutcome::Completed;
  };
}

void setFileSenderForTests(FileSender sender) { testSender = std::move(sender); }

QCoro::Task<> setAllowScreenViewing(DesktopController& controller, bool allow) {
  // INTEGRATION: becomes controller.setAllowScreenViewing(allow) once screen viewing is merged.
  controller.allowScreenViewing.set(allow);
  co_return;
}

QCoro::Task<> clearScreenConsents(DesktopController& controller) {
  // INTEGRATION: becomes controller.clearScreenConsents() once screen viewing is merged.
  controller.screenConsentedIps.clear();
  co_return;
}

}  // namespace glidex::ShellBridge
