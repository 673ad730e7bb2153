/*
 * Routes termination signals through a pipe. The handler writes each signal's number as one byte
 * to the non-blocking write end. A socket notifier on the read end calls readPending on the event
 * loop, which drains the pipe and passes each number to onSignal. The handler finds the write end
 * in a file-scope variable, which the constructor sets and the destructor clears before it closes
 * the pipe.
 */
#include "host/termination_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace host {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, which may run on any thread at any moment.
volatile sig_atomic_t signalPipeWriteEnd = -1;

void onTerminationSignal(int signal) {
  // A signal can arrive between a call and its errno check, so any value that write sets is put
  // back.
  const int savedErrno = errno;
  const int descriptor = signalPipeWriteEnd;
  if (descriptor >= 0) {
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a request to quit: dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(descriptor, &number, 1);
  }
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(OnSignal onSignal) : onSignal_(std::move(onSignal)) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  signalPipeWriteEnd = pipe_[1];
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readPending(); });

  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  installed_ = true;
  for (const int signal : kSignals) {
    if (::sigaction(signal, &action, nullptr) != 0) installed_ = false;
  }
}

TerminationSignals::~TerminationSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
  // The write end is cleared after the default actions are restored and before the pipe is closed,
  // so a handler seeing -1 skips writing.
  signalPipeWriteEnd = -1;
  notifier_.reset();
  for (const int descriptor : pipe_) {
    if (descriptor >= 0) ::close(descriptor);
  }
}

void TerminationSignals::readPending() {
  unsigned char numbers[16];
  for (;;) {
    const ssize_t count = ::read(pipe_[0], numbers, sizeof numbers);
    // The read end is non-blocking, so an emptied pipe returns an error and ends the loop, as does
    // end of file.
    if (count <= 0) return;
    for (ssize_t i = 0; i < count; ++i) {
      if (onSignal_) onSignal_(numbers[i]);
    }
  }
}

}  // namespace host
