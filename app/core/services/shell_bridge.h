#pragma once

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

#include "app/core/services/desktop/connected_client.h"

namespace glidex {

class DesktopController;

// The control-service operations the shell's windows call that belong to file
// transfer and screen viewing. The windows call only these, so the shell does
// not depend on how those services are put together, and tests can script a transfer.
namespace ShellBridge {

// How an offer of a file to a phone ended when nothing failed.
enum class FileSendOutcome { Completed, Declined, NoAnswer };

using FileProgress = std::function<void(double fraction)>;
// Offers the file to the phone and sends it; a failure (unreadable file,
// encryption) throws with its text.
using FileSender = std::function<QCoro::Task<FileSendOutcome>(QString path, ClientPtr client, FileProgress progress)>;

// The real sender over the controller, or the one a test installed.
FileSender fileSender(DesktopController& controller);
void setFileSenderForTests(FileSender sender);  // empty: the real one again

QCoro::Task<> setAllowScreenViewing(DesktopController& controller, bool allow);
QCoro::Task<> clearScreenConsents(DesktopController& controller);

}  // namespace ShellBridge
}  // namespace glidex
