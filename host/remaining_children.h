#pragma once

#include <chrono>

namespace host {

// The program's last step before it exits: every child process it still has
// (a script started without waiting for it, or one whose job outlived the
// window that ran it) is asked to end together with its process group, killed
// when it has not ended within the grace, and reaped. Nothing the program
// started lives on after it.
void endRemainingChildren(std::chrono::milliseconds grace);

}  // namespace host
