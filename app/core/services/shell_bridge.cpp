/*
 * Puts the `DesktopController` file-sending and screen-viewing calls behind the `ShellBridge`
 * functions. `fileSender` returns a test-installed sender when one is set. Otherwise it returns a
 * function that forwards to the controller and turns its result into a `FileSendOutcome`, or into
 * an exception for a failure.
 */
#include "app/core/services/shell_bridge.h"

#include <stdexcept>

#include "app/core/services/desktop/file_transfer.h"
#include "app/core/services/desktop_controller.h"

namespace glidex::ShellBridge {
namespace {

// Empty until a test installs one; installing an empty function makes `fileSender` return the
// controller path again.
FileSender testSender;

QCoro::Task<FileSendOutcome> sendThroughController(DesktopController* controller, QString path, ClientPtr client,
                                                   FileProgress progress) {
  auto transfer = controller->sendFileToMobile(std::move(path), std::move(client), std::move(progress));
  const FileSendResult result = co_await transfer;
  // Three outcomes map one to one. Failed breaks out to the throw below, so callers see a failure
  // only as an exception carrying the result's error text.
  switch (result.outcome) {
    case FileSendResult::Outcome::Completed:
      co_return FileSendOutcome::Completed;
    case FileSendResult::Outcome::Declined:
      co_return FileSendOutcome::Declined;
    case FileSendResult::Outcome::NoAnswer:
      co_return FileSendOutcome::NoAnswer;
    case FileSendResult::Outcome::Failed:
      break;
  }
  throw std::runtime_error(result.error.toStdString());
}

}  // namespace

FileSender fileSender(DesktopController& controller) {
  if (testSender) return testSender;
  // The controller is captured by pointer, so it must outlive every sender returned here.
  return [controller = &controller](QString path, ClientPtr client, FileProgress progress) {
    return sendThroughController(controller, std::move(path), std::move(client), std::move(progress));
  };
}

void setFileSenderForTests(FileSender sender) { testSender = std::move(sender); }

QCoro::Task<> setAllowScreenViewing(DesktopController& controller, bool allow) {
  co_await controller.setAllowScreenViewing(allow);
}

QCoro::Task<> clearScreenConsents(DesktopController& controller) { co_await controller.clearScreenConsents(); }

}  // namespace glidex::ShellBridge
