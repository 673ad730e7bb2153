#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/scripting/unique_fd.h"

namespace host::scripting {

// Waits for children in the background so none is left a zombie and none holds
// a caller: it drains a child's error pipe while the child runs, reaps it when
// it ends, and ends a child that was asked to terminate with SIGKILL (its whole
// process group) once a short grace has passed. When it is destroyed, children
// still running are asked to terminate, killed after the grace and reaped.
class ChildReaper {
 public:
  // Called on the reaper's thread with the child's exit status and what it wrote
  // to its error pipe (at most kErrorOutputLimit bytes).
  using OnEnd = std::function<void(int status, const QByteArray& errorOutput)>;
  static constexpr qsizetype kErrorOutputLimit = 64 * 1024;

  explicit ChildReaper(std::chrono::milliseconds terminateGrace = std::chrono::milliseconds(500));
  ~ChildReaper();
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  // A running child; `errorPipe` may be empty. `onEnd` may be empty.
  void watch(pid_t pid, UniqueFd errorPipe, OnEnd onEnd);
  // A child that has just been sent SIGTERM: killed after the grace, then reaped.
  void killAfterGrace(pid_t pid);

 private:
  struct Entry {
    pid_t pid = -1;
    UniqueFd errorPipe;
    QByteArray errorOutput;
    OnEnd onEnd;
    bool terminating = false;
    std::chrono::steady_clock::time_point killAt;
  };

  void run();
  // True when the entry's child has ended and was reaped.
  bool service(Entry& entry, std::chrono::steady_clock::time_point now);

  const std::chrono::milliseconds grace_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> incoming_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace host::scripting
