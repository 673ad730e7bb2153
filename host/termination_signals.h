#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace host {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the event loop, so the
// program ends in order (its children reaped, its temporary files removed)
// instead of being cut short. The handler only writes the signal's number to a
// pipe (the one thing it may safely do); the loop reads it and calls onSignal.
// One instance per process; destroying it restores the signals' default action.
class TerminationSignals {
 public:
  using OnSignal = std::function<void(int signal)>;

  explicit TerminationSignals(OnSignal onSignal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // False when the pipe or a handler could not be set up (the signals then keep their default action).
  bool isInstalled() const { return installed_; }

 private:
  void readPending();

  OnSignal onSignal_;
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  bool installed_ = false;
};

}  // namespace host
