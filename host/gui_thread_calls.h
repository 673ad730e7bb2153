#pragma once

#include <functional>

namespace host {

// Calls from the host thread into the GUI thread, where Qt keeps what only it
// may touch (the X clipboard). A call waits for the GUI thread to run it, but
// never past the end of the GUI thread's loop: once that has ended, a waiting
// call gives up at once, and later calls are refused.
namespace gui_thread_calls {

// Runs work on the GUI thread and waits for it (directly when already there).
// False, with the work not run, once the GUI thread serves no more calls.
bool run(const std::function<void()>& work);

// Called on the GUI thread when its loop has ended: no more calls are served.
void end();
// Called on the GUI thread when its loop is about to serve calls (again).
void resume();

}  // namespace gui_thread_calls
}  // namespace host
